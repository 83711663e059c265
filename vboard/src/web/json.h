// Just enough JSON writing for the page's state and events.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vboard::web {

// A JSON string literal, quotes included. Text (UTF-8) passes through;
// bytes (the console) are each one character, \u00XX past 0x7e, so a
// garbage byte does not merge with its neighbours.
inline std::string json_quoted(std::string_view s, bool bytes)
{
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f || (bytes && c > 0x7f)) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

inline std::string json_string(std::string_view text) { return json_quoted(text, false); }
inline std::string json_bytes(std::string_view bytes) { return json_quoted(bytes, true); }

// A number with enough digits for microsecond times to the nanosecond.
inline std::string json_number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

}  // namespace vboard::web
