#pragma once
// One running copy per machine: a listening socket on 127.0.0.1:47811 is both the lock and the
// channel on which a later start passes one message to the first copy: "show" (a plain second
// start: show the card) or a command word of the desktop's own shortcuts ("solve", "wrong",
// "hide", "card", "settings"), which does what the matching hotkey does.
#include <optional>
#include <string>

#include "app/ui_queue.h"

namespace orvik {

inline constexpr int INSTANCE_PORT = 47811;

// A message word of the single-instance channel and the event the running copy posts for it.
struct InstanceMessage {
  const char* word;   // the bytes on the wire, before the line end
  const char* event;  // the ui_queue kind posted on receipt
};

// "show" first; then the commands that `orvik-solver --WORD` sends.
inline constexpr InstanceMessage INSTANCE_MESSAGES[] = {
    {"show", "show_status"},     // a plain second start
    {"solve", "solve"},          // as the solve hotkey
    {"wrong", "wrong"},          // as the wrong-answer hotkey
    {"hide", "hide_marks"},      // as the hide hotkey
    {"card", "toggle_status"},   // as the card hotkey
    {"settings", "panel_open"},  // as the fixed settings combination: opens or raises, never closes
};

// The listening socket, or nothing when the port cannot be bound or listened on.
std::optional<int> single_instance(int port = INSTANCE_PORT);

// Sends "show\n" to the running copy; never fails.
void poke_running_copy(int port = INSTANCE_PORT);

// How sending a message to the running copy ended.
enum class SendResult {
  Delivered,   // the whole message went out
  NotRunning,  // nobody listens on the port (connection refused)
  Failed,      // no answer within 1.5 s, or another socket error
};

// Sends `word` + "\n" to the running copy: connection time-out 1.5 s, sending likewise.
SendResult send_to_running_copy(const std::string& word, int port = INSTANCE_PORT);

// Starts the detached listener thread: each accepted connection is read once (at most 16 bytes,
// 1 s receive time-out); a known message posts its event, anything else nothing.
void listen_pokes(int lock_fd, UiQueuePtr queue);

// The message rule: the event for the bytes of one connection, compared exactly (case included)
// after trimming white space at both ends; nothing for any other content.
std::optional<std::string> message_event(const std::string& bytes);

// The wake-up message rule on its own: exactly "show" after trimming.
bool is_wake_message(const std::string& bytes);

}  // namespace orvik
