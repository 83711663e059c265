#include "parts/tcs3200.h"

#include "parts/control_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vboard {
namespace {

[[noreturn]] void bad(std::string_view control, std::string_view value, const std::string& expected)
{
    throw std::invalid_argument("tcs3200." + std::string(control) + ": '" + std::string(value) + "' is not " +
                                expected);
}

bool parse_number(std::string_view text, double& v)
{
    const std::string_view s = trim(text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && std::isfinite(v);
}

// "12.5", "12.5Hz", "20kHz" -> Hz
bool parse_hz(std::string_view text, double& hz)
{
    std::string_view s = trim(text);
    double unit = 1;
    if (s.ends_with("kHz")) {
        unit = 1000;
        s.remove_suffix(3);
    } else if (s.ends_with("Hz")) {
        s.remove_suffix(2);
    }
    if (!parse_number(s, hz) || hz < 0)
        return false;
    hz *= unit;
    return true;
}

std::vector<std::string_view> split3(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = s.find(',');
        parts.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return parts;
}

// "#FF8000" or "1,0.5,0"
std::array<double, 3> parse_colour(std::string_view control, std::string_view text)
{
    const std::string_view s = trim(text);
    const std::string expected = "a colour (#RRGGBB, or r,g,b from 0 to 1)";
    std::array<double, 3> rgb{};
    if (s.size() == 7 && s.front() == '#') {
        for (unsigned i = 0; i < 3; ++i) {
            unsigned byte = 0;
            const char* first = s.data() + 1 + 2 * i;
            const auto [end, ec] = std::from_chars(first, first + 2, byte, 16);
            if (ec != std::errc{} || end != first + 2)
                bad(control, text, expected);
            rgb[i] = byte / 255.0;
        }
        return rgb;
    }
    const auto parts = split3(s);
    if (parts.size() != 3)
        bad(control, text, expected);
    for (unsigned i = 0; i < 3; ++i)
        if (!parse_number(parts[i], rgb[i]) || rgb[i] < 0 || rgb[i] > 1)
            bad(control, text, expected);
    return rgb;
}

std::string colour_text(const std::array<double, 3>& rgb)
{
    return shown(rgb[0]) + "," + shown(rgb[1]) + "," + shown(rgb[2]);
}

}  // namespace

// One row per control: what `vboard list` shows, and the one place its text
// is read and checked.
struct tcs3200::control_row {
    const char* name;
    const char* kind;
    const char* help;
    std::string (*get)(const tcs3200&);
    void (*set)(tcs3200&, std::string_view);
};

const std::vector<tcs3200::control_row>& tcs3200::table()
{
    static const std::vector<control_row> rows{
        {"light", "colour", "the scene: #RRGGBB, or r,g,b from 0 to 1 of the white level",
         [](const tcs3200& t) { return colour_text(t.light_); },
         [](tcs3200& t, std::string_view v) {
             t.set_light(parse_colour("light", v));
             t.set_frequencies(std::nullopt);
         }},
        {"white", "Hz", "output at 100 % scaling for a white scene, through each colour filter (up to 600 kHz)",
         [](const tcs3200& t) { return shown(t.white_hz_); },
         [](tcs3200& t, std::string_view v) {
             double hz = 0;
             if (!parse_hz(v, hz) || hz > full_scale_hz)
                 bad("white", v, "a frequency from 0 to 600kHz");
             t.set_white(hz);
         }},
        {"frequencies", "Hz", "red,green,blue output on OUT in Hz, in place of the light (none: the light again)",
         [](const tcs3200& t) {
             return t.frequencies_ ? colour_text(*t.frequencies_) : std::string("none");
         },
         [](tcs3200& t, std::string_view v) {
             if (trim(v) == "none") {
                 t.set_frequencies(std::nullopt);
                 return;
             }
             const auto parts = split3(v);
             std::array<double, 3> hz{};
             if (parts.size() != 3)
                 bad("frequencies", v, "three frequencies, red,green,blue (e.g. 50000,25000,0)");
             for (unsigned i = 0; i < 3; ++i)
                 if (!parse_hz(parts[i], hz[i]) || hz[i] > full_scale_hz)
                     bad("frequencies", v, "three frequencies from 0 to 600kHz, red,green,blue");
             t.set_frequencies(hz);
         }},
        {"dark", "Hz", "output in the dark at 100 % scaling (datasheet: 2 typical, 12 at most)",
         [](const tcs3200& t) { return shown(t.dark_hz_); },
         [](tcs3200& t, std::string_view v) {
             double hz = 0;
             if (!parse_hz(v, hz) || hz > 1000)
                 bad("dark", v, "a frequency from 0 to 1000 Hz");
             t.set_dark(hz);
         }},
        {"scaling", "percent", "S0/S1 output scaling held by the module: 100%, 20% or 2%",
         [](const tcs3200& t) { return std::to_string(t.scaling_) + "%"; },
         [](tcs3200& t, std::string_view v) {
             std::string_view s = trim(v);
             if (s.ends_with('%'))
                 s.remove_suffix(1);
             if (s != "100" && s != "20" && s != "2")
                 bad("scaling", v, "100%, 20% or 2%");
             t.set_scaling(s == "100" ? 100 : s == "20" ? 20 : 2);
         }},
        {"present", "flag", "the module on its pins (false: OUT is not driven, the line floats)",
         [](const tcs3200& t) { return std::string(t.present_ ? "true" : "false"); },
         [](tcs3200& t, std::string_view v) {
             const std::string_view s = trim(v);
             if (s != "true" && s != "false" && s != "on" && s != "off" && s != "1" && s != "0")
                 bad("present", v, "true or false");
             t.set_present(s == "true" || s == "on" || s == "1");
         }},
    };
    return rows;
}

tcs3200::tcs3200(board& b, std::string s2_pin, std::string s3_pin, std::string out_pin)
    : board_(b), s2_(b.pin_at(s2_pin)), s3_(b.pin_at(s3_pin)), out_(b.pin_at(out_pin)), who_(name())
{
    s2_.observe([this](bool) { inputs_changed(); });
    s3_.observe([this](bool) { inputs_changed(); });
    out_.drive_external(who_, drive::low);
    inputs_changed();
}

std::vector<control_info> tcs3200::controls() const
{
    std::vector<control_info> out;
    for (const auto& r : table())
        out.push_back({r.name, r.kind, r.help, r.get(*this)});
    return out;
}

void tcs3200::set_control(std::string_view control, std::string_view value)
{
    std::string names;
    for (const auto& r : table()) {
        if (control == r.name) {
            r.set(*this, value);
            return;
        }
        names += (names.empty() ? "" : ", ") + std::string(r.name);
    }
    throw std::invalid_argument("the tcs3200 has no control '" + std::string(control) + "' (" + names + ")");
}

void tcs3200::set_light(const std::array<double, 3>& rgb)
{
    light_ = rgb;
    inputs_changed();
}

void tcs3200::set_white(double hz)
{
    white_hz_ = hz;
    inputs_changed();
}

void tcs3200::set_frequencies(std::optional<std::array<double, 3>> hz)
{
    frequencies_ = hz;
    inputs_changed();
}

void tcs3200::set_dark(double hz)
{
    dark_hz_ = hz;
    inputs_changed();
}

void tcs3200::set_scaling(unsigned percent)
{
    scaling_ = percent;
    inputs_changed();
}

void tcs3200::set_present(bool present)
{
    if (present == present_)
        return;
    present_ = present;
    cancel();
    stopped_ = true;
    // Gone, the module leaves OUT to whatever holds it: nothing, on PA1
    out_.drive_external(who_, present ? drive::low : drive::none);
    inputs_changed();
}

tcs3200_filter tcs3200::filter() const
{
    const bool s2 = s2_.level(), s3 = s3_.level();
    if (s2)
        return s3 ? tcs3200_filter::green : tcs3200_filter::clear;
    return s3 ? tcs3200_filter::blue : tcs3200_filter::red;
}

double tcs3200::output_hz(tcs3200_filter f) const
{
    if (!present_)
        return 0;
    const auto i = static_cast<unsigned>(f);
    if (frequencies_) {
        const auto& hz = *frequencies_;
        return std::min(full_scale_hz, f == tcs3200_filter::clear ? hz[0] + hz[1] + hz[2] : hz[i]);
    }
    // The clear photodiodes see what the three filters pass together
    const double seen = f == tcs3200_filter::clear ? light_[0] + light_[1] + light_[2] : light_[i];
    const double at_full = std::min(full_scale_hz, dark_hz_ + white_hz_ * seen);
    return at_full * scaling_ / 100.0;
}

void tcs3200::cancel()
{
    if (event_)
        board_.sched().cancel(*event_);
    event_.reset();
}

void tcs3200::inputs_changed()
{
    // A running period finishes as it started; a stopped output starts one
    // period of the new frequency from now, as the datasheet's response time.
    if (!stopped_ || !present_)
        return;
    const double hz = output_hz();
    if (hz <= 0)
        return;
    stopped_ = false;
    const auto period = static_cast<time_ps>(std::ceil(static_cast<double>(sec(1)) / hz));
    event_ = board_.sched().after(period, [this] { rise(); });
}

void tcs3200::rise()
{
    event_.reset();
    const double hz = output_hz();
    if (hz <= 0) {
        stopped_ = true;
        return;
    }
    // Rounded up, so a period of a whole number of timer clocks counts whole
    period_ = static_cast<time_ps>(std::ceil(static_cast<double>(sec(1)) / hz));
    period_start_ = board_.now();
    ++periods_;
    out_.drive_external(who_, drive::high);
    event_ = board_.sched().after(period_ / 2, [this] { fall(); });
}

void tcs3200::fall()
{
    out_.drive_external(who_, drive::low);
    event_ = board_.sched().at(period_start_ + period_, [this] { rise(); });
}

}  // namespace vboard
