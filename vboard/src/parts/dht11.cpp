#include "parts/dht11.h"

#include "parts/control_text.h"

#include <charconv>
#include <stdexcept>

namespace vboard {
namespace {

bool parse_bool(std::string_view text, std::string_view control)
{
    const std::string_view s = trim(text);
    if (s == "true" || s == "on" || s == "yes" || s == "1")
        return true;
    if (s == "false" || s == "off" || s == "no" || s == "0")
        return false;
    throw std::invalid_argument("dht11." + std::string(control) + ": '" + std::string(text) +
                                "' is not true or false (on/off, yes/no, 1/0)");
}

unsigned parse_count(std::string_view text, unsigned high, std::string_view control, std::string_view what)
{
    const std::string_view s = trim(text);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v > high)
        throw std::invalid_argument("dht11." + std::string(control) + ": '" + std::string(text) + "' is not " +
                                    std::string(what) + " from 0 to " + std::to_string(high));
    return v;
}

// "21" or "21.5": the sensor's whole byte and the tenths byte after it.
std::pair<std::uint8_t, std::uint8_t> parse_whole_and_tenths(std::string_view text, std::string_view control,
                                                             std::string_view unit)
{
    const std::string_view s = trim(text);
    const auto dot = s.find('.');
    const std::string_view whole = s.substr(0, dot);
    const std::string_view tenths = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    unsigned w = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), w);
    const bool whole_ok = !whole.empty() && ec == std::errc{} && end == whole.data() + whole.size() && w <= 255;
    const bool tenths_ok = dot == std::string_view::npos || (tenths.size() == 1 && tenths[0] >= '0' && tenths[0] <= '9');
    if (!whole_ok || !tenths_ok)
        throw std::invalid_argument("dht11." + std::string(control) + ": '" + std::string(text) + "' is not " +
                                    std::string(unit) + " from 0 to 255, with at most one decimal (e.g. 21 or 21.5)");
    return {static_cast<std::uint8_t>(w),
            static_cast<std::uint8_t>(dot == std::string_view::npos ? 0 : tenths[0] - '0')};
}

std::string with_tenths(std::uint8_t whole, std::uint8_t tenths)
{
    return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : std::string());
}

}  // namespace

std::array<std::uint8_t, 5> dht11_reading::frame() const
{
    const unsigned sum = humidity + humidity_tenths + temperature + temperature_tenths;
    return {humidity, humidity_tenths, temperature, temperature_tenths, static_cast<std::uint8_t>(sum & 0xFF)};
}

dht11_timing dht11::typical()
{
    return {us(30), us(80), us(80), us(50), us(27), us(70), us(50)};
}

// The datasheet gives ranges for the answer delay (20-40 us) and the high of
// a 0 (26-28 us) only. The other phases have one figure each; they get the
// spread of the 0's high, about 4 %, rounded up to 5 %.
dht11_timing dht11::shortest()
{
    return {us(20), us(76), us(76), ns(47'500), us(26), ns(66'500), ns(47'500)};
}

dht11_timing dht11::longest()
{
    return {us(40), us(84), us(84), ns(52'500), us(28), ns(73'500), ns(52'500)};
}

dht11::dht11(board& b, std::string data_pin) : board_(b), line_(b.pin_at(data_pin)), who_(name())
{
    line_.observe([this](bool level) { line_changed(level); });
    set_present(true);
}

std::vector<control_info> dht11::controls() const
{
    return {
        {"temperature", "celsius",
         "the reading in degrees C, 0 to 255, tenths optional (21.5); with humidity it must add up to 255 "
         "or less for a driver that checks the whole sum",
         with_tenths(reading_.temperature, reading_.temperature_tenths)},
        {"humidity", "percent", "relative humidity in %, 0 to 255, tenths optional (see temperature)",
         with_tenths(reading_.humidity, reading_.humidity_tenths)},
        {"present", "flag", "the module on " + line_.name() + " (false: nothing there, not even its pull-up)",
         present_ ? "true" : "false"},
        {"corrupt", "bit", "flip this bit (0-39, 0 sent first) of the next frame the host gets whole; none",
         corrupt_ ? std::to_string(*corrupt_) : "none"},
        {"stop_after_bits", "bits", "send only this many of the 40 bits, then let the line go",
         std::to_string(stop_after_)},
        {"min_interval", "duration", "a read sooner than this after the last measurement gets it again",
         min_interval_ == 0 ? std::string("0s") : format_time(min_interval_)},
        {"jitter", "flag", "draw every phase within the datasheet's limits from the seed", jitter_ ? "on" : "off"},
        {"seed", "number", "the seed of the jitter", std::to_string(rng_)},
    };
}

void dht11::set_control(std::string_view control, std::string_view value)
{
    if (control == "temperature") {
        const auto [w, t] = parse_whole_and_tenths(value, control, "degrees");
        reading_.temperature = w;
        reading_.temperature_tenths = t;
    } else if (control == "humidity") {
        const auto [w, t] = parse_whole_and_tenths(value, control, "percent");
        reading_.humidity = w;
        reading_.humidity_tenths = t;
    }
    if (control == "temperature" || control == "humidity") {
        // The sensor sends the sum's low byte; a host that compares the whole
        // sum with it never accepts such a frame.
        const unsigned sum = unsigned{reading_.humidity} + reading_.humidity_tenths + reading_.temperature +
                             reading_.temperature_tenths;
        if (sum > 255)
            board_.warn("dht11: humidity and temperature bytes add up to " + std::to_string(sum) +
                        "; the checksum byte carries " + std::to_string(sum & 0xFF) +
                        ", so a driver comparing the whole sum never shows this reading");
    } else if (control == "present") {
        set_present(parse_bool(value, control));
    } else if (control == "corrupt") {
        if (trim(value) == "none")
            corrupt_next(std::nullopt);
        else
            corrupt_next(parse_count(value, frame_bits - 1, control, "a bit number (or none)"));
    } else if (control == "stop_after_bits") {
        stop_after(parse_count(value, frame_bits, control, "a number of bits"));
    } else if (control == "min_interval") {
        try {
            set_min_interval(parse_duration(trim(value)));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("dht11.min_interval: " + std::string(e.what()));
        }
    } else if (control == "jitter") {
        set_jitter(parse_bool(value, control));
    } else if (control == "seed") {
        const std::string_view s = trim(value);
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
            throw std::invalid_argument("dht11.seed: '" + std::string(value) + "' is not a whole number");
        set_seed(v);
    } else {
        throw std::invalid_argument("the dht11 has no control '" + std::string(control) +
                                    "' (temperature, humidity, present, corrupt, stop_after_bits, min_interval, "
                                    "jitter, seed)");
    }
}

void dht11::set_present(bool present)
{
    if (event_)
        board_.sched().cancel(*event_);
    event_.reset();
    busy_ = false;
    pulling_ = false;
    low_since_.reset();
    present_ = present;
    line_.drive_external(who_, present ? drive::pull_up : drive::none);
    if (present && !line_.level())
        low_since_ = board_.now();
}

void dht11::line_changed(bool level)
{
    if (!present_)
        return;
    if (busy_) {
        if (!pulling_ && !level && !answers_.empty())
            answers_.back().disturbed = true;
        return;
    }
    if (!level) {
        low_since_ = board_.now();
        return;
    }
    if (!low_since_)
        return;
    const time_ps low = board_.now() - *low_since_;
    low_since_.reset();
    if (low >= start_low_min)
        begin_answer();
    else
        ignored_.push_back(low);
}

time_ps dht11::draw(time_ps lo, time_ps typ, time_ps hi)
{
    if (!jitter_)
        return typ;
    // splitmix64: the same seed gives the same times on every host
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const std::uint64_t steps = (hi - lo) / ns(1) + 1;
    return lo + (z % steps) * ns(1);
}

void dht11::begin_answer()
{
    busy_ = true;
    const time_ps now = board_.now();
    const bool fresh = !measurement_ || now - measured_at_ >= min_interval_;
    if (fresh) {
        measurement_ = reading_;
        measured_at_ = now;
    }
    std::array<std::uint8_t, 5> frame = measurement_->frame();
    applied_corruption_ = corrupt_;
    if (corrupt_)
        frame[*corrupt_ / 8] ^= static_cast<std::uint8_t>(0x80u >> (*corrupt_ % 8));
    corrupt_.reset();
    answers_.push_back({now, frame, 0, false, fresh});

    const dht11_timing lo = shortest(), typ = typical(), hi = longest();
    const time_ps delay = draw(lo.answer_delay, typ.answer_delay, hi.answer_delay);
    phases_.clear();
    phases_.push_back({true, draw(lo.answer_low, typ.answer_low, hi.answer_low), false});
    phases_.push_back({false, draw(lo.answer_high, typ.answer_high, hi.answer_high), false});
    for (unsigned i = 0; i < stop_after_; ++i) {
        const bool one = (frame[i / 8] >> (7 - i % 8)) & 1u;
        phases_.push_back({true, draw(lo.bit_low, typ.bit_low, hi.bit_low), false});
        phases_.push_back({false,
                           one ? draw(lo.one_high, typ.one_high, hi.one_high)
                               : draw(lo.zero_high, typ.zero_high, hi.zero_high),
                           true});
    }
    if (stop_after_ == frame_bits)
        phases_.push_back({true, draw(lo.end_low, typ.end_low, hi.end_low), false});
    next_ = 0;
    // Called from the line's observer: the first drive comes later, from the scheduler
    event_ = board_.sched().after(delay, [this] { next_phase(); });
}

void dht11::next_phase()
{
    event_.reset();
    if (next_ == phases_.size()) {
        finish();
        return;
    }
    const phase p = phases_[next_++];
    if (p.bit_high)
        ++answers_.back().bits_sent;
    if (p.low)
        pull_low();
    else
        release();
    event_ = board_.sched().after(p.length, [this] { next_phase(); });
}

void dht11::finish()
{
    release();
    busy_ = false;
    answer& a = answers_.back();
    // A frame the host held down never reached it: the corruption waits for the next
    if (a.disturbed && applied_corruption_ && !corrupt_)
        corrupt_ = applied_corruption_;
    applied_corruption_.reset();
    // A low that is already there when the sensor starts listening counts from now
    if (!line_.level())
        low_since_ = board_.now();
}

void dht11::pull_low()
{
    pulling_ = true;
    line_.drive_external(who_, drive::low);
}

void dht11::release()
{
    pulling_ = false;
    line_.drive_external(who_, drive::pull_up);
    if (busy_ && !line_.level() && !answers_.empty())
        answers_.back().disturbed = true;
}

}  // namespace vboard
