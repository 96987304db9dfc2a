#include "solve/solver.h"

#include <thread>

#include "app/log.h"

namespace orvik {

Solver::Solver(ConfigPtr cfg, UiQueuePtr q) : cfg_(std::move(cfg)), q_(std::move(q)) {}

Solver::~Solver() = default;

void Solver::status(const std::string& text) const { q_->post("status", text); }

void Solver::set_exclude(RectList rects) {
  auto next = std::make_shared<const RectList>(std::move(rects));
  std::lock_guard lk(exclude_mu_);
  exclude_ = std::move(next);
}

std::shared_ptr<const RectList> Solver::exclude() const {
  std::lock_guard lk(exclude_mu_);
  return exclude_;
}

void Solver::run() {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) {
    status("⏳ Уже решаю…");
    return;
  }
  std::thread([this] {
    _solve();
    busy_.store(false);
  }).detach();
}

void Solver::mark_wrong() { status("Нечего удалять: ещё не было ответа"); }

void Solver::_solve() { status("❌ Ошибка: NotImplemented: решение ещё не собрано"); }

}  // namespace orvik
