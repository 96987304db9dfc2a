// The solver on a real X screen: it captures the display, reads a quiz window with Tesseract,
// asks the model server, marks the right option and, in click mode, clicks it.
#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "app/paths.h"
#include "model/chat.h"
#include "platform/x11/pointer.h"
#include "solve/answer.h"
#include "solve/solver.h"
#include "support/fake_clock.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

using namespace orvik;
using namespace orvik::test;

namespace {

// Runs one whole solve against a real window that holds a question and its radio buttons. The
// temporary home and its config.json are set up before the solver loads its settings, and a local
// model server supplies the reply. The solver works on the screen image and reports through a
// queue, which the test drains once solve_now returns. The marks and the click are then compared
// with the on-screen geometry and state of the buttons.
struct QuizWindow {
  QWidget win{nullptr, Qt::Window | Qt::FramelessWindowHint};
  QLabel* question;
  std::vector<QRadioButton*> options;
  explicit QuizWindow(const Quiz& quiz) {
    win.setStyleSheet("background: white; color: black;");
    QFont f("DejaVu Sans");
    f.setPixelSize(26);
    win.setFont(f);
    auto* lay = new QVBoxLayout(&win);
    question = new QLabel(QString::fromStdString(quiz.question));
    lay->addWidget(question);
    for (const auto& o : quiz.options) {
      options.push_back(new QRadioButton(QString::fromStdString(o)));
      lay->addWidget(options.back());
    }
    win.setGeometry(150, 120, 900, 420);
    win.show();
  }
};

}  // namespace

TEST(SolverOnScreen, MarksAndClicksTheRightOption) {
  qt_app();
  // The pacer is shared state, so the last line of the test puts the real one back.
  set_pacer(Pacer{std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
  TempDir home;
  ::setenv("ORVIK_SOLVER_HOME", home.path().c_str(), 1);
  init_paths();
  ModelServer server;
  server.set_answer_fn([](const Request& r) { return model_reply_for(r, Quiz{}); });
  // With retries at 0, the check below for exactly one chat request holds. The file must exist
  // before load_cfg runs.
  write_file(home.file("config.json"),
             json{{"provider", "custom"}, {"api_base", server.url("/v1")}, {"api_type", "chat"}, {"retries", 0},
                  {"use_knowledge", false}, {"action", "click"}, {"click_delay", 0.1}, {"mouse_speed", 0.1}}
                 .dump());

  QuizWindow quiz{Quiz{}};
  ASSERT_TRUE(pump_until([&] { return quiz.win.isVisible(); }, 3000));
  // Being visible is not the same as being painted, so let the window draw before the screen is
  // captured.
  pump_events(500);
  // The user points at the question.
  const QPoint q = quiz.question->mapToGlobal(quiz.question->rect().center());
  make_x11_pointer()->set_position(q.x(), q.y());

  auto q_events = std::make_shared<UiQueue>();
  SolverEnv env = desktop_solver_env(make_desktop());
  // With the loader off, the test loads the knowledge itself, before solving.
  env.start_loader = false;
  Solver solver(load_cfg(), q_events, env);
  solver.load_knowledge();
  solver.solve_now();

  std::optional<AnswerMarks> marks;
  std::optional<AnswerInfo> clicked;
  while (auto e = q_events->try_take()) {
    if (const auto* m = e->as<AnswerMarks>()) marks = *m;
    if (const auto* a = e->as<AnswerInfo>(); a && a->clicked) clicked = *a;
  }
  ASSERT_EQ(server.requests_to("/chat/completions").size(), 1u);
  ASSERT_TRUE(marks) << read_file(home.file("orvik_solver.log"));
  ASSERT_EQ(marks->boxes.size(), 1u) << read_file(home.file("orvik_solver.log"));
  const DesktopBox box = marks->boxes[0];
  const QRect right(quiz.options[1]->mapToGlobal(QPoint(0, 0)), quiz.options[1]->size());
  // A box holds left, top, right, bottom: {100, 200, 300, 240} has its centre at (200, 220). Only
  // the centre has to fall inside the button.
  const QPoint centre((box[0] + box[2]) / 2, (box[1] + box[3]) / 2);
  EXPECT_TRUE(right.contains(centre)) << to_json(box).dump();
  EXPECT_TRUE(clicked.has_value());
  // The click comes back through the X server, so Qt must process events before the button
  // changes.
  EXPECT_TRUE(pump_until([&] { return quiz.options[1]->isChecked(); }, 3000));
  for (size_t i = 0; i < quiz.options.size(); ++i)
    if (i != 1) EXPECT_FALSE(quiz.options[i]->isChecked());
  set_pacer(real_pacer());
}
