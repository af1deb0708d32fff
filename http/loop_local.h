#pragma once
// State that a handler keeps per event loop: each loop's thread only ever
// touches its own, so it needs no lock.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

#include "http/request.h"

namespace tovamere::http {

// The server runs at most this many loops.
inline constexpr std::size_t maxLoops = 64;

template <class T>
class LoopLocal {
public:
    explicit LoopLocal(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

    // The state of the loop that serves the request, made on its first use.
    T& of(const Request& request) {
        std::unique_ptr<T>& slot = slots_[request.loopIndex() % maxLoops];
        if (!slot) slot = make_();
        return *slot;
    }

private:
    std::function<std::unique_ptr<T>()> make_;
    std::array<std::unique_ptr<T>, maxLoops> slots_{};
};

}  // namespace tovamere::http
