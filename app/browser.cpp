#include "app/browser.h"

#include "platform/launch.h"

namespace tovamere::app {

void openBrowser(const std::string& address) { (void)platform::startProgram(platform::webAddressOpener(address)); }

}  // namespace tovamere::app
