#include "http/request.h"

#include "http/ascii.h"

namespace tovamere::http {

bool Request::hasHeader(std::string_view name) const {
    for (const RequestField& field : head_.fields) {
        if (equalsIgnoringCase(field.name, name)) return true;
    }
    return false;
}

}  // namespace tovamere::http
