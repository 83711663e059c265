// The kinds of value a part's control takes, each with the range it accepts:
// volts, levels, flags, whole and real numbers, durations with a floor,
// tenths, an optional value, and switch gestures. parse() gets trimmed text
// and throws std::invalid_argument with what is wrong with it; the control
// table adds the control's name and range.
#pragma once

#include "vboard/time.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard {

// A number as a user would type it back: 1.65, 10, 0.5.
inline std::string shown(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

inline std::string_view strip_suffix(std::string_view s, std::string_view suffix)
{
    if (s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
        s.remove_suffix(suffix.size());
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
    }
    return s;
}

template <typename T>
std::optional<T> whole_number(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

inline std::optional<double> real_number(std::string_view s)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

struct volts_type {
    double low, high;
    std::string_view kind = "volts";

    std::string range() const { return shown(low) + " to " + shown(high) + " V"; }
    double parse(std::string_view s) const
    {
        if (!s.empty() && (s.back() == 'V' || s.back() == 'v'))
            s = strip_suffix(std::string_view(s.data(), s.size() - 1), " ");
        const auto v = real_number(s);
        if (!v)
            throw std::invalid_argument("is not a voltage");
        if (*v < low || *v > high)
            throw std::invalid_argument("is outside the range");
        return *v;
    }
    std::string show(double v) const { return shown(v); }
};

// A line's level: high/low or 1/0.
struct level_type {
    std::string_view kind = "level";

    std::string range() const { return "high or low, 1 or 0"; }
    bool parse(std::string_view s) const
    {
        if (s == "high" || s == "1")
            return true;
        if (s == "low" || s == "0")
            return false;
        throw std::invalid_argument("is not a level");
    }
    std::string show(bool v) const { return v ? "high" : "low"; }
};

// On or off, in any of the usual words; shown with the pair given.
struct flag_type {
    std::string_view yes = "true", no = "false";
    std::string_view kind = "flag";

    std::string range() const { return "true or false, on/off, yes/no, 1/0"; }
    bool parse(std::string_view s) const
    {
        if (s == "true" || s == "on" || s == "yes" || s == "1")
            return true;
        if (s == "false" || s == "off" || s == "no" || s == "0")
            return false;
        throw std::invalid_argument("is not true or false");
    }
    std::string show(bool v) const { return std::string(v ? yes : no); }
};

// A whole number from low to high, or one of a few values when 'only' is given.
template <typename T>
struct whole_type {
    T low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
    std::string_view kind = "number";
    std::vector<T> only = {};

    std::string range() const
    {
        if (!only.empty()) {
            std::string out;
            for (std::size_t i = 0; i < only.size(); ++i)
                out += (i == 0 ? "" : i + 1 == only.size() ? " or " : ", ") + std::to_string(only[i]);
            return out;
        }
        if (low == std::numeric_limits<T>::min() && high == std::numeric_limits<T>::max())
            return "a whole number";
        return std::to_string(low) + " to " + std::to_string(high);
    }
    T parse(std::string_view s) const
    {
        const auto v = whole_number<T>(s);
        if (!v)
            throw std::invalid_argument("is not a whole number");
        if (*v < low || *v > high || (!only.empty() && std::find(only.begin(), only.end(), *v) == only.end()))
            throw std::invalid_argument("is outside the range");
        return *v;
    }
    std::string show(T v) const { return std::to_string(v); }
};

// A real number from low to high, in 'unit' (which may be typed after it).
struct real_type {
    double low, high;
    std::string_view kind;
    std::string_view unit;
    std::string_view short_unit = {};  // also taken after the number: "/s"

    std::string range() const { return shown(low) + " to " + shown(high) + " " + std::string(unit); }
    double parse(std::string_view s) const
    {
        s = strip_suffix(s, unit);
        if (!short_unit.empty())
            s = strip_suffix(s, short_unit);
        const auto v = real_number(s);
        if (!v)
            throw std::invalid_argument("is not a number");
        if (*v < low || *v > high)
            throw std::invalid_argument("is outside the range");
        return *v;
    }
    std::string show(double v) const { return shown(v); }
};

// A duration from 'floor' to 'high'; with zero_off, also 0 or "off". The
// floor keeps every interval a part schedules from it a real step of time.
struct duration_type {
    time_ps floor, high;
    bool zero_off = false;
    std::string_view kind = "duration";

    std::string range() const
    {
        return std::string(zero_off ? "0 or off, or " : "") + (floor == 0 ? std::string("0s") : format_time(floor)) +
               " to " + format_time(high);
    }
    time_ps parse(std::string_view s) const
    {
        if (zero_off && (s == "0" || s == "off"))
            return 0;
        time_ps t = 0;
        try {
            t = parse_duration(s);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("is not a duration: ") + e.what());
        }
        if (t == 0 && zero_off)
            return 0;
        if (t < floor)
            throw std::invalid_argument("is shorter than " + format_time(floor));
        if (t > high)
            throw std::invalid_argument("is longer than " + format_time(high));
        return t;
    }
    std::string show(time_ps t) const { return t == 0 ? std::string(zero_off ? "0" : "0s") : format_time(t); }
};

// A whole number 0 to 255 with an optional tenths digit: "21" or "21.5".
struct tenths_type {
    std::string_view kind;  // "celsius", "percent"

    std::string range() const { return "0 to 255, one decimal optional, e.g. 21.5"; }
    std::pair<std::uint8_t, std::uint8_t> parse(std::string_view s) const
    {
        const auto dot = s.find('.');
        const auto whole = whole_number<unsigned>(s.substr(0, dot));
        if (!whole || s.front() == '+')
            throw std::invalid_argument("is not a number");
        if (dot != std::string_view::npos &&
            (s.size() != dot + 2 || s[dot + 1] < '0' || s[dot + 1] > '9'))
            throw std::invalid_argument("is not a number with one decimal");
        if (*whole > 255)
            throw std::invalid_argument("is outside the range");
        return {static_cast<std::uint8_t>(*whole),
                static_cast<std::uint8_t>(dot == std::string_view::npos ? 0 : s[dot + 1] - '0')};
    }
    std::string show(std::pair<std::uint8_t, std::uint8_t> v) const
    {
        return std::to_string(v.first) + (v.second ? "." + std::to_string(v.second) : std::string());
    }
};

// A value of 'inner', or the word for none.
template <typename Inner>
struct optional_type {
    Inner inner;
    std::string_view none = "none";
    std::string_view kind = inner.kind;

    std::string range() const { return inner.range() + ", or " + std::string(none); }
    auto parse(std::string_view s) const -> std::optional<decltype(inner.parse(s))>
    {
        if (s == none)
            return std::nullopt;
        return inner.parse(s);
    }
    template <typename V>
    std::string show(const std::optional<V>& v) const
    {
        return v ? inner.show(*v) : std::string(none);
    }
};

// What a hand does to a push switch.
struct gesture {
    enum class what : std::uint8_t { press, release, click, double_click, hold };
    what action;
    time_ps hold = 0;  // for hold
};

struct gesture_type {
    time_ps shortest_hold = ms(1), longest_hold = sec(60);
    std::string_view kind = "gesture";

    std::string range() const
    {
        return "press, release, click, double_click (or double-click), or hold DURATION of " + format_time(shortest_hold) + " to " +
               format_time(longest_hold);
    }
    gesture parse(std::string_view s) const
    {
        if (s == "press")
            return {gesture::what::press};
        if (s == "release")
            return {gesture::what::release};
        if (s == "click")
            return {gesture::what::click};
        if (s == "double_click" || s == "double-click")  // either spelling, as other simulators write it
            return {gesture::what::double_click};
        if (s.starts_with("hold")) {
            std::string_view d = s.substr(4);
            while (!d.empty() && (d.front() == ' ' || d.front() == ':' || d.front() == '='))
                d.remove_prefix(1);
            if (d.empty())
                throw std::invalid_argument("needs a duration after hold");
            const time_ps t = duration_type{shortest_hold, longest_hold}.parse(d);
            return {gesture::what::hold, t};
        }
        throw std::invalid_argument("is not a gesture");
    }
};

}  // namespace vboard
