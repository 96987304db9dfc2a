// orvik-solver solve --image PATH [--pointer X,Y] [--ratio R]: one whole solve as the hotkey runs
// it, with the image standing in for the capture of monitor 1 and an optional pointer position.
// Same configuration, course materials and answer bank as the program, learning included; it
// never clicks.
#include <QImage>
#include <cmath>
#include <cstdio>

#include "app/commands.h"
#include "app/config.h"
#include "app/numbers.h"
#include "model/settings.h"
#include "screen/tesseract.h"
#include "solve/answer.h"
#include "app/utf8.h"
#include "solve/solver.h"

namespace orvik {
namespace {

int print(const json& out, int rc) {
  std::fputs((out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
  return rc;
}

int fail(const std::string& status) { return print(json{{"error", status}}, 1); }

}  // namespace

int cmd_solve(const Args& args) {
  const std::string path = arg_value(args, "--image");
  if (path.empty()) return fail("❌ Ошибка: ValueError: не указан --image PATH");
  double ratio = 1.0;
  if (const std::string r = arg_value(args, "--ratio"); !r.empty()) {
    try {
      ratio = json_real(json(r));
    } catch (const std::exception&) {
      return fail("❌ Ошибка: ValueError: --ratio ожидает число, получено «" + r + "»");
    }
    if (!(ratio > 0) || !std::isfinite(ratio)) return fail("❌ Ошибка: ValueError: --ratio должно быть больше нуля");
  }
  PointerPos pointer;
  if (const std::string p = arg_value(args, "--pointer"); !p.empty()) {
    const size_t comma = p.find(',');
    const auto x = comma == std::string::npos ? std::nullopt : parse_real(utf8::strip(p.substr(0, comma)));
    const auto y = comma == std::string::npos ? std::nullopt : parse_real(utf8::strip(p.substr(comma + 1)));
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
      return fail("❌ Ошибка: ValueError: --pointer ожидает X,Y, получено «" + p + "»");
    pointer = std::make_pair(*x, *y);
  }
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return fail("❌ Ошибка: OSError: не удалось прочитать изображение " + path);
  img = img.convertToFormat(QImage::Format_RGB888);

  const ConfigPtr cfg = load_cfg();
  // As the solve hotkey: the hosted service without a key sends nothing and asks for a sign-in.
  if (is_orvik(*cfg) && cfg->str("orvik_key").empty())
    return print(json{{"error", "Чтобы решать, войдите по ключу из бота."}, {"event", "login"}}, 1);
  auto q = std::make_shared<UiQueue>();
  SolverEnv env;
  env.grab = [&](long long) {
    Capture c;
    c.image = img;
    c.monitor = Monitor{0, 0, static_cast<int>(std::lround(img.width() / ratio)),
                        static_cast<int>(std::lround(img.height() / ratio))};
    c.ratio = ratio;
    return c;
  };
  env.pointer = [pointer] { return pointer; };
  env.start_loader = false;  // loaded below, before the solve, as the program's loader would have
  env.highlight = std::make_shared<HighlightPresence>();  // a picture from a file shows no highlight
  Solver solver(cfg, q, env);
  solver.load_knowledge();
  solver.solve_now();

  json info, boxes = json::array(), error;
  std::string event;
  while (auto ev = q->try_take()) {
    if (const auto* answer = ev->as<AnswerInfo>()) {
      info = to_json(*answer);
    } else if (const auto* marks = ev->as<AnswerMarks>()) {
      boxes = json::array();
      for (const auto& b : marks->boxes) boxes.push_back(to_json(b));
    }
    else if (ev->kind == "status" && ev->payload.is_string() && ev->payload.get<std::string>().rfind("❌", 0) == 0)
      error = ev->payload;
    else if (ev->kind == "no_balance" || ev->kind == "login") {
      event = ev->kind;
      error = ev->payload;
    }
  }
  if (info.is_null()) {
    json out = {{"error", error.is_null() ? json("❌ Ошибка: решение не завершилось") : error}};
    if (!event.empty()) out["event"] = event;
    return print(out, 1);
  }
  const std::string engine = pick_ocr_engine(*cfg);
  json out = json::object();
  for (const char* k : {"answers", "num", "why", "sources", "from_bank", "found"}) out[k] = info.value(k, json());
  out["boxes"] = boxes;
  out["secs"] = info.value("secs", 0.0);
  out["engine"] = engine.empty() ? json() : json(engine);
  out["mode"] = cfg->str("mode", "ocr");
  return print(out, 0);
}

}  // namespace orvik
