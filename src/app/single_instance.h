#pragma once
// One running copy per machine: a listening socket on 127.0.0.1:47811 is both the lock and the
// channel on which a second start asks the first copy to show its card.
#include <optional>
#include <string>

#include "app/ui_queue.h"

namespace orvik {

inline constexpr int INSTANCE_PORT = 47811;

// The listening socket, or nothing when the port cannot be bound or listened on.
std::optional<int> single_instance(int port = INSTANCE_PORT);

// Sends "show\n" to the running copy; never fails.
void poke_running_copy(int port = INSTANCE_PORT);

// Starts the detached listener thread: each accepted connection is read once (at most 16 bytes,
// 1 s receive time-out); exactly "show" after trimming posts show_status.
void listen_pokes(int lock_fd, UiQueuePtr queue);

// The wake-up message rule on its own.
bool is_wake_message(const std::string& bytes);

}  // namespace orvik
