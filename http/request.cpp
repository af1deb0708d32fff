#include "http/request.h"

#include "http/connection.h"
#include "http/ascii.h"

namespace tovamere::http {

namespace {

const RequestField* findField(const std::vector<RequestField>& fields, std::string_view name) {
    for (const RequestField& field : fields) {
        if (equalsIgnoringCase(field.name, name)) return &field;
    }
    return nullptr;
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
    const RequestField* field = findField(head_.fields, name);
    return field ? std::string_view(field->value) : std::string_view();
}

bool Request::hasHeader(std::string_view name) const { return findField(head_.fields, name) != nullptr; }

bool Request::cancelled() { return connection_->cancelled(); }

Request::CancelWait Request::waitCancelled(std::chrono::steady_clock::time_point deadline) {
    return CancelWait{*connection_, deadline};
}

bool Request::CancelWait::await_ready() {
    return connection.cancelled() || deadline <= std::chrono::steady_clock::now();
}

void Request::CancelWait::await_suspend(std::coroutine_handle<> waiter) {
    connection.startCancelWait(waiter, deadline);
}

bool Request::CancelWait::await_resume() { return connection.endCancelWait(); }

}  // namespace tovamere::http
