#pragma once
// A rendered quiz screen for solve tests, and a model answer that finds the right option in the
// numbered listing the solver sends.
#include <QImage>
#include <QRect>
#include <string>
#include <vector>

#include "support/model_server.h"

namespace orvik::test {

struct Quiz {
  std::string question = "Кто автор теории иерархии потребностей?";
  std::vector<std::string> options = {"а) Фредерик Герцберг", "б) Абрахам Маслоу", "в) Дэвид Макклелланд",
                                      "г) Виктор Врум"};
  int right = 1;  // index into options
};

struct RenderedQuiz {
  QImage image;                      // RGB888
  QRect question_rect;               // where the question was drawn
  std::vector<QRect> option_rects;   // where each option was drawn
};

// Black text on white, large enough for reliable recognition. Needs a QGuiApplication.
RenderedQuiz render_quiz(const Quiz& quiz, int width = 1000, int height = 420);

// The listing line ("[n] text") of the request whose text contains `needle`, or -1.
int listing_id(const Request& req, const std::string& needle);

// A chat-completions model reply naming the line that holds `needle`.
std::string model_reply_for(const Request& req, const Quiz& quiz);

}  // namespace orvik::test
