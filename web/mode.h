#pragma once

namespace tovamere::web {

// Decided once at start-up: auto-close (pages carry the heartbeat and the
// program ends when the last one closes) or stable (a persistent server).
enum class Mode { autoClose, stable };

}  // namespace tovamere::web
