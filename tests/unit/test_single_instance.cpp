// Single instance: the port is the lock and the channel of the wake-up and the commands.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/single_instance.h"
#include "support/process.h"

using namespace orvik;

namespace {

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_and_close(int port, const std::string& bytes) {
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(fd);
}

// Waits until the queue holds n events or the time is up.
size_t wait_events(UiQueue& q, size_t n, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (q.size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return q.size();
}

// A socket bound to a loopback port the system chose, with that port.
std::pair<int, int> bound_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(a.sin_port)};
}

}  // namespace

TEST(WakeMessage, AcceptedAndRefusedForms) {
  struct Case {
    std::string bytes;
    bool wakes;
  } cases[] = {
      {"show\n", true},        {"show\r\n", true}, {"  show  ", true},  {"show", true},
      {"\tshow\n\n", true},    {"SHOW\n", false},  {"Show", false},     {"show me\n", false},
      {"showshow", false},     {"", false},        {"sho", false},      {"hide\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_wake_message(c.bytes), c.wakes) << '"' << c.bytes << '"';
}

TEST(InstanceMessages, EachWordPostsItsHotkeysEventAndNothingElseDoes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> event;
  } cases[] = {
      {"show\n", "show_status"},
      {"solve\n", "solve"},
      {"wrong\n", "wrong"},
      {"hide\n", "hide_marks"},
      {"card\n", "toggle_status"},
      {"settings\n", "panel_open"},  // opens or raises the panel, never closes it
      {" solve\r\n", "solve"},
      {"\tsettings", "panel_open"},
      {"card", "toggle_status"},
      {"SOLVE\n", std::nullopt},
      {"Hide\n", std::nullopt},
      {"--solve\n", std::nullopt},  // the option, not its word
      {"solve now\n", std::nullopt},
      {"solvehide", std::nullopt},
      {"hide_marks\n", std::nullopt},  // event names are not words of the channel
      {"toggle_status", std::nullopt},
      {"panel\n", std::nullopt},
      {"setting\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(message_event(c.bytes), c.event) << '"' << c.bytes << '"';
}

TEST(SingleInstance, SecondLockFailsWhileTheFirstIsHeld) {
  const auto [first, port] = orvik::test::lock_on_free_port();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(single_instance(port).has_value());
  ::close(*first);
}

TEST(SingleInstance, TheNextStartTakesTheLockAsSoonAsTheFirstCopyEnded) {
  const auto [first, port] = orvik::test::lock_on_free_port();
  ASSERT_TRUE(first.has_value());
  // A wake-up that the first copy closes before the caller does leaves the lock's side of that
  // connection waiting out its TIME_WAIT after the first copy has ended.
  const int caller = connect_to(port);
  ASSERT_GE(caller, 0);
  const int served = ::accept(*first, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ::close(served);
  char b;
  EXPECT_EQ(::recv(caller, &b, 1, 0), 0);  // the first copy's close has arrived
  ::close(caller);
  ::close(*first);
  auto next = single_instance(port);
  EXPECT_TRUE(next.has_value()) << "a start after the first copy ended counts as a second copy";
  // ... and it is a lock again.
  EXPECT_FALSE(single_instance(port).has_value());
  if (next) ::close(*next);
}

TEST(SingleInstance, ForeignHolderOfThePortCountsAsARunningCopy) {
  const auto [foreign, port] = bound_socket();  // bound, not even listening
  ASSERT_GE(foreign, 0);
  EXPECT_FALSE(single_instance(port).has_value());
  ::close(foreign);
}

TEST(SingleInstance, WakeUpsPostShowStatusAndJunkPostsNothing) {
  const auto [lock, port] = orvik::test::lock_on_free_port();
  ASSERT_TRUE(lock.has_value());
  auto q = std::make_shared<UiQueue>();
  // A wake-up sent before the listener runs waits in the backlog.
  poke_running_copy(port);
  listen_pokes(*lock, q);
  ASSERT_EQ(wait_events(*q, 1, 5), 1u);
  EXPECT_EQ(q->try_take()->kind, "show_status");

  send_and_close(port, "SHOW\n");
  send_and_close(port, "show me\n");
  send_and_close(port, " show\r\n");
  ASSERT_EQ(wait_events(*q, 1, 5), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(q->size(), 1u) << "only the valid wake-up posts";
}

TEST(SingleInstance, SilentClientIsDroppedThenWakeUpStillWorks) {
  const auto [lock, port] = orvik::test::lock_on_free_port();
  ASSERT_TRUE(lock.has_value());
  auto q = std::make_shared<UiQueue>();
  listen_pokes(*lock, q);
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  // The listener gives up on the silent client after its 1 s receive time-out and closes it.
  char c;
  timeval tv{3, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(::recv(silent, &c, 1, 0), 0) << "closed by the listener";
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(waited, 0.5);
  ::close(silent);
  poke_running_copy(port);
  EXPECT_EQ(wait_events(*q, 1, 5), 1u);
}

TEST(SingleInstance, PokeWithNobodyListeningIsSilent) {
  const auto [held, port] = bound_socket();  // bound, not listening: refused at once
  ASSERT_GE(held, 0);
  poke_running_copy(port);  // returns without a word when nobody takes the connection
  EXPECT_EQ(send_to_running_copy("show", port), SendResult::NotRunning);
  ::close(held);
}

TEST(SingleInstance, CommandsReachTheListenerInOrderAndAreReportedDelivered) {
  const auto [lock, port] = orvik::test::lock_on_free_port();
  ASSERT_TRUE(lock.has_value());
  auto q = std::make_shared<UiQueue>();
  listen_pokes(*lock, q);
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"solve", "solve"}, {"hide", "hide_marks"}, {"wrong", "wrong"}, {"card", "toggle_status"},
      {"settings", "panel_open"}, {"show", "show_status"}};
  for (const auto& [word, event] : sent) {
    EXPECT_EQ(send_to_running_copy(word, port), SendResult::Delivered) << word;
    // One at a time: the listener serves one connection after the other, and the order of the
    // events is checked below.
    ASSERT_EQ(wait_events(*q, 1, 5), 1u) << word;
    EXPECT_EQ(q->try_take()->kind, event) << word;
  }
  // A word the running copy does not know is delivered all the same, and ignored there.
  EXPECT_EQ(send_to_running_copy("quit", port), SendResult::Delivered);
  EXPECT_EQ(send_to_running_copy("solve", port), SendResult::Delivered);
  ASSERT_EQ(wait_events(*q, 1, 5), 1u);
  EXPECT_EQ(q->try_take()->kind, "solve");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(q->size(), 0u);
}

TEST(SingleInstance, CommandWithNoCopyRunningIsReportedNotRunning) {
  // The port is held, so that nobody can start listening on it, but nobody listens: a
  // connection is refused, as when no copy runs.
  const auto [held, port] = bound_socket();
  ASSERT_GE(held, 0);
  EXPECT_EQ(send_to_running_copy("solve", port), SendResult::NotRunning);
  ::close(held);
}

TEST(SingleInstance, CommandToACopyThatTakesNoConnectionGivesUp) {
  // A holder of the port whose queue of waiting connections is full: the next connection is never
  // answered, and the command gives up after its time-out instead of hanging.
  const auto [holder, port] = bound_socket();
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::listen(holder, 0), 0);
  const int waiting = connect_to(port);  // fills the queue; never accepted
  ASSERT_GE(waiting, 0);
  EXPECT_EQ(send_to_running_copy("solve", port), SendResult::Failed);
  ::close(waiting);
  ::close(holder);
}
