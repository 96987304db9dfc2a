#include "platform/portal/capture.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QUrl>
#include <cstdlib>

#include "app/log.h"
#include "platform/portal/bus.h"
#include "platform/portal/session.h"
#include "platform/x11/capture.h"

namespace orvik {

namespace {
const QString SCREENSHOT = QStringLiteral("org.freedesktop.portal.Screenshot");

bool has_x11() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::vector<MonitorRect> whole(const QImage& img) {
  const MonitorRect r{0, 0, img.width(), img.height()};
  return {r, r};
}
}  // namespace

// The whole desktop as a 32-bit image (blue, green, red, unused bytes on this machine).
QImage PortalCapture::screenshot() {
  notice_->once("screenshot",
                "ℹ Система может спросить, можно ли Орвик Solver делать снимки экрана: так он читает вопрос. "
                "Разрешите один раз.");
  const QVariantMap res = portal_request(
      SCREENSHOT, QStringLiteral("Screenshot"),
      {QString(), QVariantMap{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}}, 60);
  const QString file = QUrl(res.value(QStringLiteral("uri")).toString()).toLocalFile();
  if (file.isEmpty()) throw PortalError("портал снимка экрана не дал файла");
  // The portal leaves its file in the user's pictures; a screenshot of a test must not stay there.
  QFile f(file);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  f.close();
  QFile::remove(file);
  QImage img;
  if (!img.loadFromData(bytes)) throw PortalError("снимок экрана не читается: " + file.toStdString());
  return img.convertToFormat(QImage::Format_RGB32);
}

std::shared_ptr<ScreenCast> PortalCapture::cast() {
  std::lock_guard lk(mu_);
  if (!cast_checked_) {
    cast_checked_ = true;
    if (cast_ && !ScreenCast::offered()) cast_.reset();
  }
  return cast_;
}

std::vector<MonitorRect> PortalCapture::monitors() {
  // The X11 compatibility server lists the outputs without asking the user anything.
  if (has_x11()) return x11_monitors();
  if (const auto c = cast()) {
    try {
      return c->monitors();
    } catch (const std::exception& e) {
      log(std::string("⚠ ScreenCast: ") + e.what() + " — снимки экрана через портал Screenshot");
      std::lock_guard lk(mu_);
      cast_.reset();
    }
  }
  return whole(screenshot());
}

MonitorGrab PortalCapture::grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) {
  if (const auto c = cast()) {
    try {
      return c->grab(choose);
    } catch (const PortalError& e) {
      // A refusal stands for the run; a stream that broke is made anew by the next grab.
      log(std::string("⚠ ScreenCast: ") + e.what() + " — снимок через портал Screenshot");
      if (e.response == 1) {
        std::lock_guard lk(mu_);
        cast_.reset();
      }
    } catch (const std::exception& e) {
      log(std::string("⚠ ScreenCast: ") + e.what() + " — снимки экрана через портал Screenshot");
      std::lock_guard lk(mu_);
      cast_.reset();
    }
  }
  std::vector<MonitorRect> list;
  size_t index = 1;
  if (has_x11()) {
    list = x11_monitors();
    index = choose(list);
  }
  const QImage img = screenshot();
  if (list.empty()) {
    list = whole(img);
    index = choose(list);
  }
  return cut_monitor(list, index, img.constBits(), img.width(), img.height(), static_cast<size_t>(img.bytesPerLine()));
}

}  // namespace orvik
