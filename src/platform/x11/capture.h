#pragma once
// Screen capture on X11: the monitor list from XRandR and the pixels of one monitor. Every call
// opens and closes its own display connection, so the solve worker can call it.
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/desktop.h"

namespace orvik {

// Monitors in desktop coordinates: entry 0 is the bounding rectangle of all monitors, entries
// 1..N the monitors in XRandR's order (the root window when XRandR lists none).
// Throws std::runtime_error when no display can be opened.
std::vector<MonitorRect> x11_monitors();

// Lists the monitors, lets `choose` pick an entry, grabs that rectangle of the root window
// (shared memory when the server offers it, else a plain image request) and closes the connection.
// Parts of the rectangle outside the root window come back black.
MonitorGrab x11_grab_monitor(const std::function<size_t(const std::vector<MonitorRect>&)>& choose);

}  // namespace orvik
