#pragma once

// The one place where the services of other areas are plugged into the window, the tray and the deep
// links (see AppActions). Call once, before the interface loads.
namespace AppServices {

void install();

} // namespace AppServices
