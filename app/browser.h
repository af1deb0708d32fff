#pragma once
// Opening the served address in the user's default browser.

#include <string>

namespace tovamere::app {

// Starts the system's opener for web addresses on the address and returns at
// once. A failure is not reported: the banner already shows the address, so
// the user can open it by hand.
void openBrowser(const std::string& address);

}  // namespace tovamere::app
