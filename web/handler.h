#pragma once
// A handler is any callable over a response and a request. It is a coroutine,
// so that it can wait (for the socket, a timer or the request's cancellation)
// without holding a thread.

#include <functional>

#include "platform/task.h"
#include "web/request.h"
#include "web/response.h"

namespace tovamere::web {

using platform::Async;
using platform::Task;

using Handler = std::function<Task<void>(Response&, Request&)>;

}  // namespace tovamere::web
