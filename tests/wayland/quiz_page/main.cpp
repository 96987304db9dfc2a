// A test page in a native Wayland window: the rendered quiz on a white page. Writes the quiz's
// rectangles (window coordinates) to the file named by its one argument once the page is shown.
//   wayland_quiz_page RECTS_FILE      (run with QT_QPA_PLATFORM=wayland)
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include "support/quiz.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QApplication app(argc, argv);
  // The compositor knows the window by this name (its Wayland app id).
  QGuiApplication::setDesktopFileName(QStringLiteral("orvik-quiz-page"));
  const orvik::test::RenderedQuiz quiz = orvik::test::render_quiz(orvik::test::Quiz{});
  QWidget page;
  page.setWindowTitle(QStringLiteral("Тест"));
  QPalette pal = page.palette();
  pal.setColor(QPalette::Window, Qt::white);
  page.setPalette(pal);
  page.setAutoFillBackground(true);
  const QPoint at(200, 300);  // clear of the card, which starts at the top left
  auto* label = new QLabel(&page);
  label->setPixmap(QPixmap::fromImage(quiz.image));
  label->move(at);
  label->resize(quiz.image.size());
  page.resize(1280, 800);
  page.show();
  QTimer::singleShot(500, [&] {
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::WriteOnly)) QApplication::exit(3);
    const auto line = [&](const QRect& r) {
      const QRect s = r.translated(at);
      f.write(QString("%1 %2 %3 %4\n").arg(s.x()).arg(s.y()).arg(s.width()).arg(s.height()).toUtf8());
    };
    line(quiz.question_rect);
    for (const QRect& r : quiz.option_rects) line(r);
  });
  return QApplication::exec();
}
