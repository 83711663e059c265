// Control values as text, the way every part's set_control reads them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vboard {

inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A number as a user would type it back: 1.65, 10, 0.5.
inline std::string shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace vboard
