#include "parts/rotary_encoder.h"

#include "parts/control_types.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vboard {

namespace {

constexpr std::int64_t max_turn_steps = 1'000'000;
// Detents per second: from a detent every 10 s to a fast spin
constexpr double min_speed = 0.1, max_speed = 1000;
// Turns queued beyond this much virtual time are refused, so no time overflows
constexpr time_ps turn_horizon = sec(100'000);

struct turn {
    std::int64_t count;
    bool in_steps;
};

// "+10", "-3", "10 detents", "-1 step"
struct turn_type {
    std::string_view kind = "detents";

    std::string range() const
    {
        return "+N or -N detents, or N steps, up to " + std::to_string(max_turn_steps) + " steps";
    }
    turn parse(std::string_view s) const
    {
        bool in_steps = false;
        for (std::string_view unit : {"detents", "detent", "steps", "step"}) {
            const std::string_view rest = strip_suffix(s, unit);
            if (rest.size() != s.size()) {
                in_steps = unit.starts_with("step");
                s = rest;
                break;
            }
        }
        const auto n = whole_number<std::int64_t>(s);
        if (!n)
            throw std::invalid_argument("is not a turn");
        if (*n == 0)
            throw std::invalid_argument("moves nothing");
        return {*n, in_steps};
    }
};

}  // namespace

void rotary_encoder::contact::set(const std::string& who, bool c)
{
    closed = c;
    line->drive_external(who, c ? drive::low : drive::none);
}

rotary_encoder::rotary_encoder(board& b, std::string a_pin, std::string b_pin, std::string switch_pin)
    : part("encoder"), board_(b), who_(name()), a_{&b.pin_at(a_pin)}, b_{&b.pin_at(b_pin)},
      sw_{&b.pin_at(switch_pin)}, set_a_([this](bool c) { a_.set(who_, c); }),
      set_b_([this](bool c) { b_.set(who_, c); }), chatter_(b, who_),
      switch_(b, chatter_, who_, [this](bool c) { sw_.set(who_, c); })
{
    table().add_action("turn", "turn by N detents, + counts up (phase B first), - counts down; or N steps",
                       turn_type{}, [this](turn t) {
                           const std::int64_t steps =
                               t.in_steps ? t.count : t.count * static_cast<std::int64_t>(steps_per_detent_);
                           if (steps > max_turn_steps || steps < -max_turn_steps)
                               throw std::invalid_argument("is beyond " + std::to_string(max_turn_steps) + " steps");
                           const u128 ends = static_cast<u128>(std::max(board_.now(), turn_free_)) +
                                             static_cast<u128>(steps < 0 ? -steps : steps) * step_interval();
                           if (ends > board_.now() + turn_horizon)
                               throw std::invalid_argument("would end after " + format_time(turn_horizon) +
                                                           " of turning at this speed");
                           turn_steps(steps);
                       });
    table().add("speed", "speed of the turns that follow", real_type{min_speed, max_speed, "speed", "detents/s", "/s"},
                [this] { return speed_; }, [this](double v) { set_speed(v); });
    table().add("steps_per_detent", "phase steps per detent",
                whole_type<unsigned>{.low = 1, .high = 4, .kind = "count", .only = {1, 2, 4}},
                [this] { return steps_per_detent_; }, [this](unsigned n) { set_steps_per_detent(n); });
    table().add("bounce", "chatter of the phase contacts at each change",
                duration_type{contact_chatter::bounce_floor, contact_chatter::max_bounce, true},
                [this] { return bounce_; }, [this](time_ps t) { set_bounce(t); });
    table().add_action("switch", "what a hand does to the switch; gestures queue behind the ones still running",
                       gesture_type{}, [this](const gesture& g) { switch_.gesture(g); });
    table().add("switch_bounce", "chatter of the switch contact at each change",
                duration_type{contact_chatter::bounce_floor, contact_chatter::max_bounce, true},
                [this] { return switch_.bounce(); }, [this](time_ps t) { set_switch_bounce(t); });
    table().add("seed", "seed of the chatter pattern", whole_type<std::uint64_t>{},
                [this] { return chatter_.seed(); }, [this](std::uint64_t v) { set_seed(v); });
    // At rest both phase contacts are open, and so is the switch
    a_.set(who_, false);
    b_.set(who_, false);
    sw_.set(who_, false);
}

std::vector<wire> rotary_encoder::wiring() const
{
    return {{"a", a_.line->name()}, {"b", b_.line->name()}, {"switch", sw_.line->name()}};
}

void rotary_encoder::set_speed(double detents_per_second) { speed_ = detents_per_second; }

time_ps rotary_encoder::step_interval() const
{
    return static_cast<time_ps>(std::llround(static_cast<double>(sec(1)) / (speed_ * steps_per_detent_)));
}

void rotary_encoder::change(contact& c, bool closed, time_ps window)
{
    chatter_.change(&c == &a_ ? set_a_ : set_b_, closed, bounce_, window);
}

// ---- turns ----

void rotary_encoder::turn_steps(std::int64_t steps)
{
    const time_ps interval = step_interval();
    const time_ps start = std::max(board_.now(), turn_free_);
    const auto count = static_cast<time_ps>(steps < 0 ? -steps : steps);
    // The last change settles one interval after it, bounce included
    turn_free_ = start + (count + 1) * interval;
    board_.sched().at(start + interval, [this, steps, interval] { step(steps, interval); }, name());
}

void rotary_encoder::step(std::int64_t remaining, time_ps interval)
{
    position_ += remaining > 0 ? 1 : -1;
    // Gray state of the firmware's table, 2 (both open) at the start
    const auto state = static_cast<unsigned>(((2 + position_) % 4 + 4) % 4);
    const bool a_high = state == 2 || state == 3, b_high = state == 1 || state == 2;
    if (a_.closed == a_high)
        change(a_, !a_high, interval);
    if (b_.closed == b_high)
        change(b_, !b_high, interval);
    remaining += remaining > 0 ? -1 : 1;
    if (remaining != 0)
        board_.sched().after(interval, [this, remaining, interval] { step(remaining, interval); }, name());
}

}  // namespace vboard
