// One JSON object on one line, built field by field: what --json prints for every event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlflash {

class JsonLine {
public:
    JsonLine& Field(std::string_view name, std::string_view text);
    JsonLine& Field(std::string_view name, const char* text) { return Field(name, std::string_view(text)); }
    JsonLine& Field(std::string_view name, std::int64_t number);
    JsonLine& Field(std::string_view name, int number) { return Field(name, static_cast<std::int64_t>(number)); }
    JsonLine& Field(std::string_view name, double number);
    JsonLine& Field(std::string_view name, bool value);
    // A value that is JSON already (an array or object built by another JsonLine or by hand).
    JsonLine& Raw(std::string_view name, std::string_view json);
    // The object, without a newline.
    std::string Text() const { return m_text + "}"; }

private:
    void Name(std::string_view name);
    std::string m_text = "{";
};

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so the line
// stays valid JSON whatever a port or file name holds.
std::string JsonString(std::string_view text);

}  // namespace qlflash
