// The port name a string value of the registry's serial port list holds. Plain text rules, kept
// free of the system so that every build tests them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The name in `data`, the bytes of a string value: UTF-16 characters (low byte first) up to the
// first terminator or the end of the data, since the registry keeps the bytes it was given,
// terminated or not. Nothing when the name is empty or longer than `maxLength` characters: a name
// cut to fit would be another port's. An odd last byte is half a character and is not read.
inline std::optional<std::u16string> PortNameFromRegistryData(std::span<const std::uint8_t> data,
                                                              std::size_t maxLength) {
    std::u16string name;
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
        const auto c = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (c == u'\0') break;
        if (name.size() == maxLength) return std::nullopt;
        name.push_back(c);
    }
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace platform
