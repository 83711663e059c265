#include "parts/analog_module.h"

#include "parts/control_text.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <stdexcept>

namespace vboard {

double parse_volts(std::string_view text, double low, double high)
{
    std::string_view s = trim(text);
    if (!s.empty() && (s.back() == 'V' || s.back() == 'v'))
        s = trim(s.substr(0, s.size() - 1));
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v))
        throw std::invalid_argument("'" + std::string(text) + "' is not a voltage (volts, e.g. 1.65)");
    if (v < low || v > high)
        throw std::invalid_argument("voltage " + std::string(trim(text)) + " is outside " + shown(low) + " to " +
                                    shown(high) + " V");
    return v;
}

bool parse_level(std::string_view text)
{
    const std::string_view s = trim(text);
    if (s == "high" || s == "1")
        return true;
    if (s == "low" || s == "0")
        return false;
    throw std::invalid_argument("'" + std::string(text) + "' is not a level (high, low, 1 or 0)");
}

analog_module::analog_module(board& b, std::string analog_pin, std::string digital_pin)
    : board_(b), analog_(b.pin_at(analog_pin)), digital_pin_(b.pin_at(digital_pin))
{
    set_voltage(default_volts);
    set_digital(true);
}

std::vector<control_info> analog_module::controls() const
{
    return {
        {"voltage", "volts", "analog output on " + analog_.name() + ", 0 to 3.3 V", shown(default_volts)},
        {"digital", "level", "digital output on " + digital_pin_.name() + " (push-pull), high or low", "high"},
    };
}

void analog_module::set_control(std::string_view control, std::string_view value)
{
    if (control == "voltage")
        set_voltage(parse_volts(value, 0.0, supply_volts));
    else if (control == "digital")
        set_digital(parse_level(value));
    else
        throw std::invalid_argument("the analog module has no control '" + std::string(control) +
                                    "' (voltage, digital)");
}

void analog_module::set_voltage(double volts)
{
    volts_ = volts;
    analog_.set_voltage(volts);
}

void analog_module::set_digital(bool high)
{
    digital_ = high;
    digital_pin_.drive_external(std::string(name()), high ? drive::high : drive::low);
}

}  // namespace vboard
