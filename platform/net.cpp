#include "platform/net.h"

#include <cstdint>

#include "system_calls.h"

namespace tovamere::platform {

namespace {

ListenOutcome failure(const char* step, int code) {
    ListenOutcome outcome;
    outcome.step = step;
    outcome.message = system::socketErrorText(code);
    return outcome;
}

}  // namespace

ListenOutcome listenTcp(int port) {
    int family = AF_INET6;
    system::NativeSocket handle = system::openStreamSocket(AF_INET6);
    if (handle == system::invalidSocket && system::familyUnsupported(system::lastSocketError())) {
        family = AF_INET;
        handle = system::openStreamSocket(AF_INET);
    }
    if (handle == system::invalidSocket) return failure("socket", system::lastSocketError());
    Socket socket(static_cast<std::intptr_t>(handle));
    system::allowPortReuse(handle);

    int bound;
    if (family == AF_INET6) {
        const int off = 0;
        ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0) return failure("bind", system::lastSocketError());
    if (::listen(handle, system::longestBacklog) != 0) return failure("listen", system::lastSocketError());

    ListenOutcome outcome;
    outcome.socket = std::move(socket);
    return outcome;
}

}  // namespace tovamere::platform
