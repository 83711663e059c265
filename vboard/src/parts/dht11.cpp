#include "parts/dht11.h"

#include "parts/control_types.h"

#include <tuple>

namespace vboard {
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

dht11::dht11(board& b, std::string data_pin) : part("dht11"), board_(b), line_(b.pin_at(data_pin)), who_(name())
{
    using tenths = std::pair<std::uint8_t, std::uint8_t>;
    table().add("temperature",
                "the reading in degrees C; with humidity it must add up to 255 or less for a driver that checks "
                "the whole sum",
                tenths_type{"celsius"}, [this] { return tenths{reading_.temperature, reading_.temperature_tenths}; },
                [this](tenths v) {
                    std::tie(reading_.temperature, reading_.temperature_tenths) = v;
                    check_sum();
                });
    table().add("humidity", "relative humidity in % (see temperature)", tenths_type{"percent"},
                [this] { return tenths{reading_.humidity, reading_.humidity_tenths}; },
                [this](tenths v) {
                    std::tie(reading_.humidity, reading_.humidity_tenths) = v;
                    check_sum();
                });
    table().add("present", "the module on its line (false: nothing there, not even its pull-up)", flag_type{},
                [this] { return present_; }, [this](bool v) { set_present(v); });
    table().add("corrupt", "flip this bit (0 sent first) of the next frame the host gets whole",
                optional_type<whole_type<unsigned>>{{0, frame_bits - 1, "bit"}}, [this] { return corrupt_; },
                [this](std::optional<unsigned> bit) { corrupt_next(bit); });
    table().add("stop_after_bits", "send only this many of the 40 bits, then let the line go",
                whole_type<unsigned>{0, frame_bits, "bits"}, [this] { return stop_after_; },
                [this](unsigned n) { stop_after(n); });
    table().add("min_interval", "a read sooner than this after the last measurement gets it again",
                duration_type{0, sec(100'000)}, [this] { return min_interval_; },
                [this](time_ps t) { set_min_interval(t); });
    table().add("jitter", "draw every phase within the datasheet's limits from the seed", flag_type{"on", "off"},
                [this] { return jitter_; }, [this](bool on) { set_jitter(on); });
    table().add("seed", "the seed of the jitter", whole_type<std::uint64_t>{}, [this] { return seed_; },
                [this](std::uint64_t v) { set_seed(v); });
    line_.observe([this](bool level) { line_changed(level); });
    set_present(true);
}

// The sensor sends the sum's low byte; a host that compares the whole sum
// with it never accepts such a frame.
void dht11::check_sum()
{
    const unsigned sum = unsigned{reading_.humidity} + reading_.humidity_tenths + reading_.temperature +
                         reading_.temperature_tenths;
    if (sum > 255)
        board_.warn("dht11: humidity and temperature bytes add up to " + std::to_string(sum) +
                    "; the checksum byte carries " + std::to_string(sum & 0xFF) +
                    ", so a driver comparing the whole sum never shows this reading");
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
    event_ = board_.sched().after(delay, [this] { next_phase(); }, name());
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
    event_ = board_.sched().after(p.length, [this] { next_phase(); }, name());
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
