#include "app/beside_serving.h"

#include "platform/process.h"

namespace tovamere::app {

bool BesideServing::settle(std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool built = tableBuild.endBy(deadline);
    const bool launched = browserLaunch.endBy(deadline);
    return built && launched;
}

void endProcess(BesideServing& beside, int status) {
    (void)beside.settle(endWaitBound);
    platform::exitProcessNow(status);
}

}  // namespace tovamere::app
