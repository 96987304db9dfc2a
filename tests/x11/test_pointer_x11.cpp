// The X11 pointer facility on a real X server: moves and clicks reach a real window.
#include <gtest/gtest.h>

#include <QPushButton>

#include "platform/x11/pointer.h"
#include "solve/pointer.h"
#include "support/qt_app.h"

using namespace orvik;

TEST(X11Pointer, MovesTheRealPointerAndClicksAWindow) {
  test::qt_app();
  QPushButton button("Вариант");
  button.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  button.setGeometry(300, 200, 200, 60);
  int clicked = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] { ++clicked; });
  // Qt calls the button visible as soon as it is shown, before the X server need have mapped it.
  // The further 200 ms of event handling give the window time to appear under the coming click.
  button.show();
  ASSERT_TRUE(test::pump_until([&] { return button.isVisible(); }, 2000));
  test::pump_events(200);

  auto m = make_x11_pointer();
  m->set_position(17, 23);
  auto pos = m->position();
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(*pos, std::make_pair(17, 23));

  // The button spans x 300 to 499 and y 200 to 259, so this target is its middle.
  move_smooth(*m, {400.0, 230.0}, 0.2);
  EXPECT_EQ(*m->position(), std::make_pair(400, 230));
  human_click(*m, LEFT_BUTTON);
  EXPECT_TRUE(test::pump_until([&] { return clicked == 1; }, 2000));
}
