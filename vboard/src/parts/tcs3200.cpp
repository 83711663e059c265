#include "parts/tcs3200.h"

#include "parts/control_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vboard {
namespace {

// A frequency from 0 to high: "12.5", "12.5Hz", "20kHz".
struct hz_type {
    double high;
    std::string_view kind = "Hz";

    std::string range() const { return "0 to " + shown(high) + " Hz (Hz or kHz after the number)"; }
    double parse(std::string_view s) const
    {
        double unit = 1;
        if (s.ends_with("kHz")) {
            unit = 1000;
            s = strip_suffix(s, "kHz");
        } else if (s.ends_with("Hz")) {
            s = strip_suffix(s, "Hz");
        }
        const auto v = real_number(s);
        if (!v)
            throw std::invalid_argument("is not a frequency");
        if (*v < 0 || *v * unit > high)
            throw std::invalid_argument("is outside the range");
        return *v * unit;
    }
    std::string show(double v) const { return shown(v); }
};

std::vector<std::string_view> split_commas(std::string_view s)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = s.find(',');
        std::string_view one = s.substr(0, comma);
        while (!one.empty() && one.front() == ' ')
            one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ')
            one.remove_suffix(1);
        parts.push_back(one);
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return parts;
}

std::string triple_text(const std::array<double, 3>& v)
{
    return shown(v[0]) + "," + shown(v[1]) + "," + shown(v[2]);
}

// The scene: "#FF8000", or "1,0.5,0" of the white level.
struct colour_type {
    std::string_view kind = "colour";

    std::string range() const { return "#RRGGBB, or r,g,b from 0 to 1"; }
    std::array<double, 3> parse(std::string_view s) const
    {
        std::array<double, 3> rgb{};
        if (s.size() == 7 && s.front() == '#') {
            for (unsigned i = 0; i < 3; ++i) {
                unsigned byte = 0;
                const char* first = s.data() + 1 + 2 * i;
                const auto [end, ec] = std::from_chars(first, first + 2, byte, 16);
                if (ec != std::errc{} || end != first + 2)
                    throw std::invalid_argument("is not a colour");
                rgb[i] = byte / 255.0;
            }
            return rgb;
        }
        const auto parts = split_commas(s);
        if (parts.size() != 3)
            throw std::invalid_argument("is not a colour");
        for (unsigned i = 0; i < 3; ++i) {
            const auto v = real_number(parts[i]);
            if (!v)
                throw std::invalid_argument("is not a colour");
            if (*v < 0 || *v > 1)
                throw std::invalid_argument("is outside the range");
            rgb[i] = *v;
        }
        return rgb;
    }
    std::string show(const std::array<double, 3>& v) const { return triple_text(v); }
};

// Three frequencies, red,green,blue.
struct frequencies_type {
    hz_type one;
    std::string_view kind = "Hz";

    std::string range() const { return "red,green,blue, each " + one.range(); }
    std::array<double, 3> parse(std::string_view s) const
    {
        const auto parts = split_commas(s);
        if (parts.size() != 3)
            throw std::invalid_argument("is not three frequencies");
        return {one.parse(parts[0]), one.parse(parts[1]), one.parse(parts[2])};
    }
    std::string show(const std::array<double, 3>& v) const { return triple_text(v); }
};

// The output scaling the module's S0/S1 hold: 100 %, 20 % or 2 %.
struct scaling_type {
    std::string_view kind = "percent";

    std::string range() const { return "100%, 20% or 2%"; }
    unsigned parse(std::string_view s) const
    {
        if (s.ends_with('%'))
            s.remove_suffix(1);
        if (s == "100")
            return 100;
        if (s == "20")
            return 20;
        if (s == "2")
            return 2;
        throw std::invalid_argument("is not a scaling");
    }
    std::string show(unsigned v) const { return std::to_string(v) + "%"; }
};

}  // namespace

tcs3200::tcs3200(board& b, std::string s2_pin, std::string s3_pin, std::string out_pin)
    : part("tcs3200"), board_(b), s2_(b.pin_at(s2_pin)), s3_(b.pin_at(s3_pin)), out_(b.pin_at(out_pin)),
      who_(name())
{
    table().add("light", "the scene, against the white level", colour_type{}, [this] { return light_; },
                [this](const std::array<double, 3>& rgb) {
                    set_light(rgb);
                    set_frequencies(std::nullopt);
                });
    table().add("white", "output at 100 % scaling for a white scene, through each colour filter",
                hz_type{full_scale_hz}, [this] { return white_hz_; }, [this](double hz) { set_white(hz); });
    table().add("frequencies", "red,green,blue output on OUT in place of the light (none: the light again)",
                optional_type<frequencies_type>{frequencies_type{hz_type{full_scale_hz}}},
                [this] { return frequencies_; },
                [this](const std::optional<std::array<double, 3>>& hz) { set_frequencies(hz); });
    table().add("dark", "output in the dark at 100 % scaling (datasheet: 2 typical, 12 at most)", hz_type{1000},
                [this] { return dark_hz_; }, [this](double hz) { set_dark(hz); });
    table().add("scaling", "S0/S1 output scaling held by the module", scaling_type{}, [this] { return scaling_; },
                [this](unsigned percent) { set_scaling(percent); });
    table().add("present", "the module on its pins (false: OUT is not driven, the line floats)", flag_type{},
                [this] { return present_; }, [this](bool on) { set_present(on); });
    s2_.observe([this](bool) { inputs_changed(); });
    s3_.observe([this](bool) { inputs_changed(); });
    out_.drive_external(who_, drive::low);
    inputs_changed();
}

std::vector<wire> tcs3200::wiring() const
{
    return {{"s2", s2_.name()}, {"s3", s3_.name()}, {"out", out_.name()}};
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
    event_ = board_.sched().after(period, [this] { rise(); }, name());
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
    event_ = board_.sched().after(period_ / 2, [this] { fall(); }, name());
}

void tcs3200::fall()
{
    out_.drive_external(who_, drive::low);
    event_ = board_.sched().at(period_start_ + period_, [this] { rise(); }, name());
}

}  // namespace vboard
