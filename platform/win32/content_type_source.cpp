#include "platform/content_type_source.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/win32/text.h"

namespace tovamere::platform {

namespace {

// An open registry key, closed when it goes.
class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

// Every subkey name of HKEY_CLASSES_ROOT that can name an extension; nullopt
// when the enumeration fails part-way, since a partial list would make the
// types depend on where it broke off.
std::optional<std::vector<std::wstring>> extensionKeyNames() {
    std::vector<std::wstring> names;
    std::wstring buffer(256, L'\0');
    DWORD index = 0;
    for (;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        LSTATUS status =
            RegEnumKeyExW(HKEY_CLASSES_ROOT, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status == ERROR_NO_MORE_ITEMS) return names;
        if (status != ERROR_SUCCESS) return std::nullopt;
        if (length >= 2 && buffer[0] == L'.') names.emplace_back(buffer.data(), length);
        ++index;
    }
}

// The key's "Content Type" value when it is a string (REG_SZ, or REG_EXPAND_SZ
// taken as stored), up to its first NUL.
std::optional<std::string> contentTypeValue(HKEY key) {
    std::string stored(128, '\0');
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(stored.size());
        LSTATUS status =
            RegQueryValueExW(key, L"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(stored.data()), &size);
        if (status == ERROR_MORE_DATA) {
            stored.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        stored.resize(std::min<std::size_t>(size, stored.size()));
        return registryStringText(stored);
    }
}

}  // namespace

bool visitSystemContentTypes(const ContentTypeVisitor& visit) {
    std::optional<std::vector<std::wstring>> names = extensionKeyNames();
    if (!names) return false;
    for (const std::wstring& name : *names) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
        RegistryKey key(opened);
        if (std::optional<std::string> type = contentTypeValue(key.get())) visit(win32::toUtf8(name), *type);
    }
    return true;
}

}  // namespace tovamere::platform
