// orvik-solver ocr --image PATH [--ratio R]: the lines a solve would recognise on an image,
// as a JSON array in image pixels.
#include <QImage>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/config.h"
#include "screen/tesseract.h"

namespace orvik {
namespace {

int fail(const std::string& status) {
  json e = json::object();
  e["error"] = status;
  std::fputs((e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
  return 1;
}

}  // namespace

int cmd_ocr(const Args& args) {
  const std::string path = arg_value(args, "--image");
  if (path.empty()) return fail("❌ Ошибка: ValueError: не указан --image PATH");
  double ratio = 1.0;
  const std::string r = arg_value(args, "--ratio");
  if (!r.empty()) {
    try {
      ratio = json_real(json(r));
    } catch (const std::exception&) {
      return fail("❌ Ошибка: ValueError: --ratio ожидает число, получено «" + r + "»");
    }
    if (!(ratio > 0)) return fail("❌ Ошибка: ValueError: --ratio должно быть больше нуля");
  }
  ConfigPtr cfg;
  try {
    cfg = load_cfg();
  } catch (const std::exception& e) {
    return fail(std::string("❌ Ошибка: RuntimeError: ") + e.what());
  }
  // The recognition engines load (a few tenths of a second) while the image is decoded, enlarged
  // and split for them.
  auto engine_ready = std::async(std::launch::async, [cfg] { return pick_ocr_engine(*cfg); });
  QImage img(QString::fromStdString(path));
  if (img.isNull()) return fail("❌ Ошибка: OSError: не удалось прочитать изображение " + path);
  img = img.convertToFormat(QImage::Format_RGB888);
  try {
    std::optional<PreparedPage> ready;
    if (!uses_program(*cfg)) ready = prepare_page(img, *cfg, ratio);
    const std::string engine = engine_ready.get();
    if (engine.empty())
      return fail("❌ Не найдено распознавание текста (Tesseract). Установите его (см. инструкцию) или включите режим vision.");
    const ScreenLines lines = read_lines(img, *cfg, ratio, engine, ready ? &*ready : nullptr);
    std::fputs((lines_to_json(lines).dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    return fail(std::string("❌ Ошибка: RuntimeError: ") + e.what());
  }
}

}  // namespace orvik
