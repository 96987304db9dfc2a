/*
 * Draws a quiz as an image and composes the answer a model would give to it. The renderer records
 * where each text landed, so a test can compare positions. The reply looks up the right option's
 * surname in the request's numbered listing and cites that line's number.
 */
#include "support/quiz.h"

#include <QFont>
#include <QPainter>
#include <regex>

namespace orvik::test {

RenderedQuiz render_quiz(const Quiz& quiz, int width, int height) {
  RenderedQuiz r;
  r.image = QImage(width, height, QImage::Format_RGB888);
  r.image.fill(Qt::white);
  QPainter p(&r.image);
  QFont f("DejaVu Sans");
  f.setPixelSize(26);
  p.setFont(f);
  p.setPen(Qt::black);
  auto draw = [&](int y, const std::string& text) {
    const QString t = QString::fromStdString(text);
    // boundingRect is relative to the baseline origin, so shifting it by the drawing position
    // gives image coordinates.
    const QRect box = p.fontMetrics().boundingRect(t).translated(40, y);
    p.drawText(40, y, t);
    return box;
  };
  r.question_rect = draw(70, quiz.question);
  int y = 150;
  for (const auto& o : quiz.options) {
    r.option_rects.push_back(draw(y, o));
    y += 62;
  }
  return r;
}

int listing_id(const Request& req, const std::string& needle) {
  std::string text;
  try {
    const json body = req.json_body();
    // Later messages overwrite earlier ones, so the last user message with plain string content is
    // searched.
    for (const auto& m : body.at("messages"))
      if (m.value("role", "") == "user" && m["content"].is_string()) text = m["content"].get<std::string>();
  } catch (const std::exception&) {
    return -1;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    const std::string line = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    std::smatch m;
    // The line must both hold the needle and start with a number: "[12] text" gives 12.
    if (line.find(needle) != std::string::npos && std::regex_search(line, m, std::regex(R"(^\[(\d+)\])")))
      return std::stoi(m[1]);
    if (e == std::string::npos) break;
    pos = e + 1;
  }
  return -1;
}

std::string model_reply_for(const Request& req, const Quiz& quiz) {
  const std::string opt = quiz.options[static_cast<size_t>(quiz.right)];
  // "б) Абрахам Маслоу" becomes "Абрахам Маслоу" here and "Маслоу" on the next line.
  const std::string key = opt.substr(opt.find(' ') + 1);  // the words after the option letter
  const std::string surname = key.substr(key.rfind(' ') + 1);
  const int id = listing_id(req, surname);
  json reply = {{"question", quiz.question},
                {"why", "Иерархию потребностей предложил Маслоу."},
                {"multi", false},
                {"line_ids", id >= 0 ? json::array({id}) : json::array()},
                {"answer", opt}};
  return reply.dump();
}

}  // namespace orvik::test
