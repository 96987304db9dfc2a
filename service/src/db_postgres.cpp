#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>

#include "db.h"

namespace orvik::svc {

namespace {

class PgTx : public SqlTx {
 public:
  explicit PgTx(pqxx::work& w) : w_(w) {}
  Rows query(const std::string& sql, const Params& params) override {
    pqxx::result r;
    try {
      r = w_.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    } catch (const pqxx::unique_violation& e) {
      throw UniqueViolation(e.what());
    }
    Rows rows;
    rows.reserve(r.size());
    for (const auto& rec : r) {
      Row row;
      for (const auto& f : rec) {
        if (f.is_null())
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(f.c_str(), f.size()));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  pqxx::work& w_;
};

// A fixed pool of connections; a broken one is dropped and opened anew on its next use.
class PgDb : public SqlDb {
 public:
  PgDb(std::string url, int pool) : url_(std::move(url)) {
    for (int i = 0; i < pool; ++i) free_.push_back(std::make_unique<pqxx::connection>(url_));
    size_ = pool;
  }

  void transact(const std::function<void(SqlTx&)>& fn) override {
    std::unique_ptr<pqxx::connection> c = take();
    try {
      if (!c) c = std::make_unique<pqxx::connection>(url_);
      {
        pqxx::work w(*c);
        PgTx tx(w);
        fn(tx);
        w.commit();
      }
      give(std::move(c));
    } catch (const pqxx::broken_connection&) {
      give(nullptr);
      throw;
    } catch (...) {
      give(c && c->is_open() ? std::move(c) : nullptr);
      throw;
    }
  }
  std::string kind() const override { return "postgresql"; }

 private:
  std::unique_ptr<pqxx::connection> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty() || broken_ > 0; });
    if (!free_.empty()) {
      auto c = std::move(free_.back());
      free_.pop_back();
      return c;
    }
    --broken_;
    return nullptr;
  }
  void give(std::unique_ptr<pqxx::connection> c) {
    {
      std::lock_guard lock(mu_);
      if (c)
        free_.push_back(std::move(c));
      else
        ++broken_;
    }
    cv_.notify_one();
  }

  std::string url_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<pqxx::connection>> free_;
  int broken_ = 0;
  int size_ = 0;
};

}  // namespace

std::unique_ptr<SqlDb> open_postgres(const std::string& url, int pool) {
  try {
    return std::make_unique<PgDb>(url, pool);
  } catch (const std::exception&) {
    // libpq's message may quote the connection string with its password: say less.
    throw std::runtime_error("PostgreSQL: не удалось подключиться к базе (проверьте адрес store)");
  }
}

}  // namespace orvik::svc
