#pragma once
// Screen capture on X11: the monitor list from XRandR and the pixels of one monitor. Every call
// opens and closes its own display connection, so the solve worker can call it.
#include <functional>
#include <stdexcept>
#include <vector>

namespace orvik {

struct X11MonitorRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// Monitors in desktop coordinates: entry 0 is the bounding rectangle of all monitors, entries
// 1..N the monitors in XRandR's order (the root window when XRandR lists none).
// Throws std::runtime_error when no display can be opened.
std::vector<X11MonitorRect> x11_monitors();

struct X11Grab {
  std::vector<X11MonitorRect> monitors;  // as x11_monitors() lists them
  size_t index = 0;                       // the entry that was grabbed
  int width = 0, height = 0;              // pixels grabbed
  std::vector<unsigned char> rgb;         // width * height * 3, red first, rows top to bottom
};

// Lists the monitors, lets `choose` pick an entry, grabs that rectangle of the root window
// (shared memory when the server offers it, else a plain image request) and closes the connection.
// Parts of the rectangle outside the root window come back black.
X11Grab x11_grab_monitor(const std::function<size_t(const std::vector<X11MonitorRect>&)>& choose);

}  // namespace orvik
