// The port names read from the data of the registry's serial port values: terminated or not,
// never cut, left out when longer than the port list takes.
#include "platform/common/registry_port_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// The bytes of `text` as the registry stores a string value: UTF-16, low byte first.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The longest name the port list takes (7 characters and the terminator fill its 16 bytes).
constexpr std::size_t kListed = 7;

TEST(RegistryPortName, ValueDataGivesTheWholeNameOrNone) {
    using namespace std::string_view_literals;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::size_t maxLength;
        std::optional<std::u16string> expected;
    };
    std::vector<std::uint8_t> oddByte = Utf16Bytes(u"COM4");
    oddByte.push_back('5');
    const Case cases[] = {
        {"terminated", Utf16Bytes(u"COM3\0"sv), kListed, u"COM3"},
        {"no terminator", Utf16Bytes(u"COM3"), kListed, u"COM3"},
        {"7 characters and the terminator: all 16 bytes", Utf16Bytes(u"COM1234\0"sv), kListed, u"COM1234"},
        {"7 characters, no terminator", Utf16Bytes(u"COM1234"), kListed, u"COM1234"},
        {"8 characters fill 16 bytes without a terminator", Utf16Bytes(u"COM12345"), kListed, std::nullopt},
        {"8 characters, terminated", Utf16Bytes(u"COM12345\0"sv), kListed, std::nullopt},
        {"a longer limit takes it whole", Utf16Bytes(u"COM12345"), 8, u"COM12345"},
        {"what follows the terminator is not read", Utf16Bytes(u"COM7\0COM12345"sv), kListed, u"COM7"},
        {"an odd last byte is half a character", oddByte, kListed, u"COM4"},
        {"characters beyond ASCII", Utf16Bytes(u"\u00dcB\u20ac1"), kListed, u"\u00dcB\u20ac1"},
        {"a terminator only", Utf16Bytes(u"\0"sv), kListed, std::nullopt},
        {"no data", {}, kListed, std::nullopt},
        {"one byte", {'C'}, kListed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::PortNameFromRegistryData(c.data, c.maxLength), c.expected);
    }
}

}  // namespace
