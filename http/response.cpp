#include "http/response.h"

#include <string>

#include "http/connection.h"

namespace tovamere::http {

Response::Response(Connection& connection)
    : connection_(&connection), headers_(connection.takeSpareFields()) {}

Response::~Response() { connection_->giveBackFields(std::move(headers_)); }

HeaderMap& Response::headers() {
    connection_->beforeHeaderChange(*this);
    return headers_;
}

void Response::setStatus(int code) { connection_->fixStatus(*this, code); }

Async<WriteResult> Response::write(std::string_view bytes) { return connection_->writeBody(*this, bytes); }

Async<WriteResult> Response::write(std::span<const BodyPart> parts) { return connection_->writeParts(*this, parts); }

Async<bool> Response::flush() { return connection_->flush(*this); }

Async<WriteResult> Response::writeFile(platform::File& file, std::int64_t offset, std::int64_t length) {
    return connection_->writeFile(*this, file, offset, length);
}

Task<WriteResult> respondWithError(Response& response, int status, std::string_view text) {
    HeaderMap& headers = response.headers();
    headers.remove("Content-Length");
    headers.set("Content-Type", "text/plain; charset=utf-8");
    headers.set("X-Content-Type-Options", "nosniff");
    response.setStatus(status);
    std::string body(text);
    body += '\n';
    co_return co_await response.write(body);
}

}  // namespace tovamere::http
