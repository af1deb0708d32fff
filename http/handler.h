#pragma once
// A handler is any callable over a response and a request. It is a coroutine,
// so that it can wait (for the socket, a timer or the request's cancellation)
// without holding a thread.

#include <functional>

#include "platform/task.h"
#include "http/request.h"
#include "http/response.h"

namespace tovamere::http {

using platform::Async;
using platform::Task;

using Handler = std::function<Task<void>(Response&, Request&)>;

}  // namespace tovamere::http
