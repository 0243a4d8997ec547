#include "tools/qlflash/json_line.h"

#include <cmath>
#include <cstdio>

namespace qlflash {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = point << 6 | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and points beyond Unicode are not valid.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            json += "\\ufffd";
            i += 1;
            continue;
        }
        if (length > 1) {
            json.append(text.substr(i, length));
        } else if (c == '"') {
            json += "\\\"";
        } else if (c == '\\') {
            json += "\\\\";
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            json += escaped;
        } else {
            json += c;
        }
        i += length;
    }
    return json + "\"";
}

void JsonLine::Name(std::string_view name) {
    if (m_text.size() > 1) m_text += ",";
    m_text += JsonString(name);
    m_text += ":";
}

JsonLine& JsonLine::Field(std::string_view name, std::string_view text) {
    Name(name);
    m_text += JsonString(text);
    return *this;
}

JsonLine& JsonLine::Field(std::string_view name, std::int64_t number) {
    Name(name);
    m_text += std::to_string(number);
    return *this;
}

JsonLine& JsonLine::Field(std::string_view name, double number) {
    Name(name);
    if (!std::isfinite(number)) {
        m_text += "null";
        return *this;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", number);
    m_text += text;
    return *this;
}

JsonLine& JsonLine::Field(std::string_view name, bool value) {
    Name(name);
    m_text += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Raw(std::string_view name, std::string_view json) {
    Name(name);
    m_text += json;
    return *this;
}

}  // namespace qlflash
