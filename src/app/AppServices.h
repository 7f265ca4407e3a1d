#pragma once

// The one place where the services of other areas are plugged into the window, the tray and the deep
// links (see AppActions). Call once, before the interface loads.
namespace AppServices {

void install();

// Stops a running connection at once, on this thread (the core gives the system proxy back on its
// stop). True when there was one.
bool stopConnectionNow();

} // namespace AppServices
