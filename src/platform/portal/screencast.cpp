/*
 * Keeps one ScreenCast portal session open and serves monitor lists, frames and the pointer
 * position from it. monitors() and grab() go through start_locked(), which reuses a healthy
 * session or negotiates a new one, and then read the streams it left behind. The session, its
 * streams and the frame source are guarded by mu_; functions ending in _locked expect the caller
 * to hold it. A background thread sleeps on wake_ and closes the session once no grab has come for
 * idle_seconds_, while pointer() and running() only look at what exists and start nothing.
 */
#include "platform/portal/screencast.h"

#include <QDBusObjectPath>
#include <fstream>

#include "app/config.h"
#include "app/log.h"
#include "platform/portal/bus.h"
#include "platform/portal/pipewire_frames.h"

namespace orvik {

namespace {
const QString SCREENCAST = QStringLiteral("org.freedesktop.portal.ScreenCast");
constexpr unsigned SOURCE_MONITOR = 1;
constexpr unsigned CURSOR_HIDDEN = 1, CURSOR_EMBEDDED = 2, CURSOR_METADATA = 4;
constexpr unsigned PERSIST_UNTIL_REVOKED = 2;
// How long a grab waits for the first frame of a new session.
constexpr double FIRST_FRAME_SECONDS = 5;

// An unreadable property counts as 0, for which choose_cursor_mode() gives 0 and start_locked()
// leaves the cursor option out.
unsigned available_cursor_modes() {
  const QVariant v = portal_property(SCREENCAST, QStringLiteral("AvailableCursorModes"));
  return v.isValid() ? v.toUInt() : 0;
}

// Only the first line counts, so the newline written after the token is dropped. A missing file
// gives an empty string, which start_locked() treats as no saved permission.
std::string read_token(const std::string& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}
}  // namespace

unsigned choose_cursor_mode(unsigned available) {
  // The order of this list is the preference: 7 gives 4, 3 gives 1, 2 gives 2, and no known bit
  // gives 0.
  for (const unsigned mode : {CURSOR_METADATA, CURSOR_HIDDEN, CURSOR_EMBEDDED})
    if (available & mode) return mode;
  return 0;
}

std::optional<std::pair<int, int>> pointer_on_desktop(std::pair<int, int> at, int frame_w, int frame_h,
                                                      const MonitorRect& rect) {
  // The far edges are exclusive, and rejecting empty frames here also keeps the divisions below
  // from dividing by zero.
  if (frame_w <= 0 || frame_h <= 0 || at.first < 0 || at.second < 0 || at.first >= frame_w || at.second >= frame_h)
    return std::nullopt;
  // Frames come in device pixels; the monitor's rectangle is in the desktop's logical units.
  const auto x = static_cast<long long>(at.first) * rect.width / frame_w;
  const auto y = static_cast<long long>(at.second) * rect.height / frame_h;
  // Scaling truncates: in a 3840 x 2160 frame of a 1920 x 1080 monitor placed at (1920, 0), pixel
  // (1001, 500) becomes 500 and 250 inside the monitor, so (2420, 250) on the desktop.
  return std::make_pair(rect.left + static_cast<int>(x), rect.top + static_cast<int>(y));
}

ScreenCast::ScreenCast(std::shared_ptr<PermissionNotice> notice, std::function<std::string()> token_file,
                       double idle_seconds)
    : notice_(std::move(notice)), token_file_(std::move(token_file)), idle_seconds_(idle_seconds) {}

ScreenCast::~ScreenCast() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock, so the closer cannot check quit_ just before the change and then sleep
    // through the notification.
    quit_ = true;
    stop_locked();
  }
  wake_.notify_all();
  // Joined only after mu_ is released: the closer has to take the lock again to leave its wait, so
  // joining inside the block above would deadlock.
  if (closer_.joinable()) closer_.join();
}

// Runs on closer_ and holds mu_ except while waiting. Each wake-up goes back through the loop and
// works the deadline out afresh, so spurious wake-ups and newer grabs need no special handling.
// With 60 seconds of idle time, a grab at second 100 sets the deadline to 160; another at 130
// moves it to 190.
void ScreenCast::close_when_idle() {
  std::unique_lock lk(mu_);
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(idle_seconds_));
  while (!quit_) {
    if (session_.isEmpty()) {
      wake_.wait(lk);
      continue;
    }
    const auto due = last_use_ + idle;
    if (std::chrono::steady_clock::now() >= due) {
      stop_locked();
      log("ScreenCast: экран больше не показывается — простой");
      continue;
    }
    wake_.wait_until(lk, due);
  }
}

bool ScreenCast::running() {
  std::lock_guard lk(mu_);
  // Broken streams are not looked at here; the next start_locked() notices them and replaces the
  // session.
  return !session_.isEmpty();
}

bool ScreenCast::offered() {
  if (portal_version(SCREENCAST) == 0) return false;
  const QVariant types = portal_property(SCREENCAST, QStringLiteral("AvailableSourceTypes"));
  return types.isValid() && (types.toUInt() & SOURCE_MONITOR);
}

bool ScreenCast::gives_pointer() { return available_cursor_modes() & CURSOR_METADATA; }

// Releases the frame source before closing the session that feeds it. It also runs when nothing is
// open, at the start of each negotiation and from the destructor.
void ScreenCast::stop_locked() {
  frames_.reset();
  streams_.clear();
  close_portal_session(session_);
  session_.clear();
}

void ScreenCast::start_locked() {
  // A session with an ended or failed stream is not reused: it is torn down and negotiated again
  // from the beginning.
  if (!session_.isEmpty() && frames_ && !frames_->broken()) return;
  stop_locked();
  const unsigned version = portal_version(SCREENCAST);
  if (version == 0) throw PortalError("рабочий стол не предлагает портал ScreenCast");
  const std::string token_file = token_file_ ? token_file_() : std::string();
  // Restore tokens are used from portal version 4 on. Below that, or without a file name, this
  // stays empty and the user is told to expect a question.
  const std::string saved = version >= 4 && !token_file.empty() ? read_token(token_file) : std::string();
  if (saved.empty())
    notice_->once("screencast",
                  "ℹ Система спросит, какой экран показывать Орвик Solver: так он читает вопрос и видит, где указатель. "
                  "Выберите экран один раз — разрешение запомнится.");
  const QVariantMap made = portal_request(
      SCREENCAST, QStringLiteral("CreateSession"), {QVariantMap{{QStringLiteral("session_handle_token"), portal_token()}}}, 30);
  const QString session = session_handle_of(made);
  try {
    const QVariant path = QVariant::fromValue(QDBusObjectPath(session));
    QVariantMap select{{QStringLiteral("types"), SOURCE_MONITOR}, {QStringLiteral("multiple"), true}};
    if (const unsigned mode = choose_cursor_mode(available_cursor_modes()))
      select.insert(QStringLiteral("cursor_mode"), mode);
    if (version >= 4) {
      select.insert(QStringLiteral("persist_mode"), PERSIST_UNTIL_REVOKED);
      if (!saved.empty()) select.insert(QStringLiteral("restore_token"), QString::fromStdString(saved));
    }
    portal_request(SCREENCAST, QStringLiteral("SelectSources"), {path, select}, 30);
    // The user picks the screens here; give them time to read the dialog.
    const QVariantMap started = portal_request(SCREENCAST, QStringLiteral("Start"), {path, QString(), QVariantMap{}}, 180);
    // A token is good for one session: the next run needs the new one.
    const QString token = started.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty() && !token_file.empty()) {
      try {
        write_file_atomic(token_file, token.toStdString() + "\n", 0600);
      } catch (const std::exception&) {
        // Without the file the desktop asks again next run; this run goes on.
      }
    }
    // Collected in a local and moved into streams_ only after the last step that can fail in this
    // block, so a failed start leaves no half-filled list behind.
    std::vector<Stream> streams;
    for (const PortalStream& p : portal_streams(started))
      streams.push_back({p.node, MonitorRect{p.left, p.top, p.width, p.height}});
    if (streams.empty()) throw PortalError("портал ScreenCast не дал ни одного экрана");
    std::vector<uint32_t> nodes;
    for (const auto& s : streams) nodes.push_back(s.node);
    // PipeWireFrames takes over the descriptor and closes it even when its constructor throws, so
    // it is not closed here. The nodes are in the order of the streams, so one index means the
    // same monitor in both.
    const int fd = portal_call_fd(SCREENCAST, QStringLiteral("OpenPipeWireRemote"), {path, QVariantMap{}});
    frames_ = std::make_unique<PipeWireFrames>(fd, nodes);
    // A desktop that leaves out the size (one monitor) is measured by its first frame.
    for (size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].rect.width > 0 && streams[i].rect.height > 0) continue;
      const auto f = frames_->frame(i, FIRST_FRAME_SECONDS);
      if (!f) throw PortalError("поток экрана не дал кадра");
      // Such a monitor is measured in frame pixels, so pointer_on_desktop() scales by one for it
      // as long as the frame size stays the same.
      streams[i].rect.width = f->width;
      streams[i].rect.height = f->height;
    }
    streams_ = std::move(streams);
  } catch (...) {
    frames_.reset();
    // session_ is not assigned yet, so stop_locked() could not close this handle later.
    close_portal_session(session);
    throw;
  }
  session_ = session;
  // Opening counts as a use, so a session started by monitors() gets a full idle period too. The
  // closer thread is created once and serves later sessions, which only have to wake it.
  last_use_ = std::chrono::steady_clock::now();
  if (!closer_.joinable()) closer_ = std::thread([this] { close_when_idle(); });
  wake_.notify_all();
  log("ScreenCast: экранов " + std::to_string(streams_.size()) +
      (choose_cursor_mode(available_cursor_modes()) == CURSOR_METADATA ? ", указатель в потоке" : ", без указателя"));
}

std::vector<MonitorRect> ScreenCast::list_locked() const {
  std::vector<MonitorRect> out(1);
  int l = 0, t = 0, r = 0, b = 0;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const MonitorRect& m = streams_[i].rect;
    // The first rectangle seeds all four edges, so the bounds need not include the origin. For
    // 1920 x 1080 at (0, 0) and 1280 x 1024 at (-1280, 0) the result is left -1280, top 0, width
    // 3200, height 1080.
    if (i == 0 || m.left < l) l = m.left;
    if (i == 0 || m.top < t) t = m.top;
    if (i == 0 || m.left + m.width > r) r = m.left + m.width;
    if (i == 0 || m.top + m.height > b) b = m.top + m.height;
    out.push_back(m);
  }
  out[0] = MonitorRect{l, t, r - l, b - t};
  return out;
}

// Leaves last_use_ alone when a session already runs, so asking for the list does not put off the
// idle close.
std::vector<MonitorRect> ScreenCast::monitors() {
  std::lock_guard lk(mu_);
  start_locked();
  return list_locked();
}

MonitorGrab ScreenCast::grab(const std::function<size_t(const std::vector<MonitorRect>&)>& choose) {
  std::lock_guard lk(mu_);
  start_locked();
  MonitorGrab g;
  g.monitors = list_locked();
  // Called with mu_ held, and the mutex is not recursive: the callback must not call back into
  // this object.
  g.index = choose(g.monitors);
  if (g.index >= g.monitors.size()) g.index = 0;
  // Entry 0 is the bounding rectangle, so monitor n is stream n - 1. With a single stream, entry 0
  // covers the same area and maps to stream 0.
  size_t stream = g.index == 0 ? 0 : g.index - 1;
  if (g.index == 0 && streams_.size() > 1) throw PortalError("весь рабочий стол из нескольких экранов снимает портал Screenshot");
  auto f = frames_->frame(stream, FIRST_FRAME_SECONDS);
  if (!f) {
    // The user may have stopped the sharing: the next grab starts a new session.
    stop_locked();
    throw PortalError("поток экрана не дал кадра");
  }
  g.width = f->width;
  g.height = f->height;
  g.rgb = std::move(f->rgb);
  last_use_ = std::chrono::steady_clock::now();
  wake_.notify_all();
  return g;
}

std::optional<std::pair<int, int>> ScreenCast::pointer() {
  std::lock_guard lk(mu_);
  if (!frames_) return std::nullopt;
  for (size_t i = 0; i < streams_.size(); ++i) {
    const auto at = frames_->cursor(i);
    if (!at) continue;
    const auto [w, h] = frames_->frame_size(i);
    // A pointer outside its frame, or a frame size not yet known, gives nothing, and the search
    // goes on with the next stream.
    if (auto p = pointer_on_desktop(*at, w, h, streams_[i].rect)) return p;
  }
  return std::nullopt;
}

}  // namespace orvik
