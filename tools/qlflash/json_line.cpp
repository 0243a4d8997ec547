/*
 * Builds one JSON object as text. m_text starts as "{", Name writes a comma before every field but
 * the first, and Text adds the closing brace. Every string passes through JsonString, which makes
 * it valid UTF-8 and escapes quotes, backslashes and control characters.
 */
#include "tools/qlflash/json_line.h"

#include "platform/text.h"

#include <cmath>
#include <cstdio>

namespace qlflash {

std::string JsonString(std::string_view text) {
    // Through UTF-16 and back, as the platform converts texts: whatever is not UTF-8 becomes
    // U+FFFD, so the line stays valid JSON whatever a port or file name holds.
    const std::string valid = platform::ToUtf8(platform::FromUtf8(text));
    std::string json = "\"";
    for (const char c : valid) {
        if (c == '"') {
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
    }
    return json + "\"";
}

void JsonLine::Name(std::string_view name) {
    // A size above 1 means a field already follows the "{", so a comma goes first.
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
    // NaN and the infinities have no JSON form, so they are written as null. Other numbers get
    // three decimals, so 1.5 gives 1.500.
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

// The text is appended as it stands, so the caller must give valid JSON.
JsonLine& JsonLine::Raw(std::string_view name, std::string_view json) {
    Name(name);
    m_text += json;
    return *this;
}

}  // namespace qlflash
