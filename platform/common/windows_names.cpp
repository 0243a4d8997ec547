#include "platform/common/windows_names.h"

#include <cstddef>

namespace platform {
namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The value of a hexadecimal digit; -1 for any other character.
int HexValue(char16_t c) {
    if (IsDigit(c)) return c - u'0';
    const char16_t lower = Lower(c);
    if (lower >= u'a' && lower <= u'f') return lower - u'a' + 10;
    return -1;
}

// The position of `key` (lower case) in `text`, in any letter case; npos when it is not there.
std::size_t FindCaseless(std::u16string_view text, std::u16string_view key) {
    for (std::size_t at = 0; at + key.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < key.size() && Lower(text[at + matched]) == key[matched]) ++matched;
        if (matched == key.size()) return at;
    }
    return std::u16string_view::npos;
}

// The four hexadecimal digits after `key`; false when `key` is missing or not followed by them.
bool HexIdAfter(std::u16string_view text, std::u16string_view key, std::uint16_t& id) {
    const std::size_t at = FindCaseless(text, key);
    if (at == std::u16string_view::npos || at + key.size() + 4 > text.size()) return false;
    unsigned value = 0;
    for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    id = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

std::u16string CanonicalComPortName(std::u16string_view typed) {
    std::u16string_view name = typed;
    if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
    const bool comPort = name.size() > 3 && Lower(name[0]) == u'c' && Lower(name[1]) == u'o' &&
                         Lower(name[2]) == u'm' &&
                         name.find_first_not_of(u"0123456789", 3) == std::u16string_view::npos;
    if (comPort) return u"COM" + std::u16string(name.substr(3));
    return std::u16string(name);
}

bool UsbIdsFromDevicePath(std::u16string_view path, std::uint16_t& vendorId, std::uint16_t& productId) {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    if (!HexIdAfter(path, u"vid_", vendor) || !HexIdAfter(path, u"pid_", product)) return false;
    vendorId = vendor;
    productId = product;
    return true;
}

}  // namespace platform
