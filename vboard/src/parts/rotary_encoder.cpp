#include "parts/rotary_encoder.h"

#include "parts/control_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vboard {

namespace {

constexpr std::int64_t max_turn_steps = 1'000'000;
constexpr double max_speed = 1000;    // detents per second
constexpr time_ps max_bounce = ms(100);

// "+10", "-3", "10 detents", "-1 step" -> steps
std::int64_t parse_turn(std::string_view text, unsigned steps_per_detent)
{
    std::string_view s = trim(text);
    bool in_steps = false;
    for (std::string_view unit : {"detents", "detent", "steps", "step"}) {
        if (s.size() > unit.size() && s.substr(s.size() - unit.size()) == unit) {
            in_steps = unit.starts_with("step");
            s = trim(s.substr(0, s.size() - unit.size()));
            break;
        }
    }
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
        throw std::invalid_argument("'" + std::string(text) + "' is not a turn (detents, e.g. +10 or -3, or -1 step)");
    const std::int64_t steps = in_steps ? n : n * static_cast<std::int64_t>(steps_per_detent);
    if (steps == 0)
        throw std::invalid_argument("a turn of " + std::string(trim(text)) + " moves nothing");
    if (steps > max_turn_steps || steps < -max_turn_steps)
        throw std::invalid_argument("a turn of " + std::string(trim(text)) + " is beyond " +
                                    std::to_string(max_turn_steps) + " steps");
    return steps;
}

double parse_speed(std::string_view text)
{
    std::string_view s = trim(text);
    if (s.ends_with("/s"))
        s = trim(s.substr(0, s.size() - 2));
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v))
        throw std::invalid_argument("'" + std::string(text) + "' is not a speed (detents per second, e.g. 10)");
    if (v <= 0 || v > max_speed)
        throw std::invalid_argument("speed " + std::string(trim(text)) + ": give more than 0 and at most " +
                                    shown(max_speed) + " detents per second");
    return v;
}

time_ps parse_bounce(std::string_view text)
{
    const std::string_view s = trim(text);
    if (s == "0" || s == "off")
        return 0;
    const time_ps t = parse_duration(s);
    if (t > max_bounce)
        throw std::invalid_argument("bounce " + std::string(s) + " is longer than " + format_time(max_bounce));
    return t;
}

}  // namespace

void rotary_encoder::contact::set(const std::string& who, bool c)
{
    closed = c;
    line->drive_external(who, c ? drive::low : drive::none);
}

rotary_encoder::rotary_encoder(board& b, std::string a_pin, std::string b_pin, std::string switch_pin)
    : board_(b), who_(name()), a_{&b.pin_at(a_pin)}, b_{&b.pin_at(b_pin)}, sw_{&b.pin_at(switch_pin)}
{
    // At rest both phase contacts are open, and so is the switch
    a_.set(who_, false);
    b_.set(who_, false);
    sw_.set(who_, false);
}

std::vector<control_info> rotary_encoder::controls() const
{
    return {
        {"turn", "detents",
         "turn by N detents, + counts up (phase B on " + b_.line->name() + " first), - counts down; or N steps",
         "0"},
        {"speed", "detents/s", "speed of the turns that follow, up to " + shown(max_speed), shown(default_speed)},
        {"steps_per_detent", "count", "phase steps per detent: 1, 2 or 4", std::to_string(default_steps_per_detent)},
        {"bounce", "duration", "chatter of the phase contacts at each change, up to " + format_time(max_bounce),
         "0"},
        {"switch", "gesture",
         "switch on " + sw_.line->name() + ": press, release, click, double_click or hold DURATION", "released"},
        {"switch_bounce", "duration", "chatter of the switch contact at each change", "0"},
        {"seed", "count", "seed of the chatter pattern", "1"},
    };
}

void rotary_encoder::set_control(std::string_view control, std::string_view value)
{
    if (control == "turn") {
        turn_steps(parse_turn(value, steps_per_detent_));
    } else if (control == "speed") {
        set_speed(parse_speed(value));
    } else if (control == "steps_per_detent") {
        const std::string_view s = trim(value);
        if (s != "1" && s != "2" && s != "4")
            throw std::invalid_argument("steps per detent is 1, 2 or 4, not '" + std::string(value) + "'");
        set_steps_per_detent(static_cast<unsigned>(s.front() - '0'));
    } else if (control == "bounce") {
        set_bounce(parse_bounce(value));
    } else if (control == "switch_bounce") {
        set_switch_bounce(parse_bounce(value));
    } else if (control == "seed") {
        const std::string_view s = trim(value);
        std::uint64_t seed = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seed);
        if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
            throw std::invalid_argument("'" + std::string(value) + "' is not a seed (a whole number)");
        set_seed(seed);
    } else if (control == "switch") {
        const std::string_view s = trim(value);
        if (s == "press") {
            queue_switch({{0, true}});
        } else if (s == "release") {
            queue_switch({{0, false}});
        } else if (s == "click") {
            queue_switch({{0, true}, {click_press, false}}, click_rest);
        } else if (s == "double_click") {
            const time_ps second = click_press + click_rest;
            queue_switch({{0, true}, {click_press, false}, {second, true}, {second + click_press, false}}, click_rest);
        } else if (s.starts_with("hold")) {
            std::string_view d = trim(s.substr(4));
            if (!d.empty() && (d.front() == ':' || d.front() == '='))
                d = trim(d.substr(1));
            if (d.empty())
                throw std::invalid_argument("hold needs a duration, e.g. 'hold 700ms'");
            const time_ps t = parse_duration(d);
            if (t == 0)
                throw std::invalid_argument("a hold of " + std::string(d) + " presses nothing");
            queue_switch({{0, true}, {t, false}});
        } else {
            throw std::invalid_argument("'" + std::string(value) +
                                        "' is not a switch gesture (press, release, click, double_click, hold DURATION)");
        }
    } else {
        throw std::invalid_argument("the encoder has no control '" + std::string(control) +
                                    "' (turn, speed, steps_per_detent, bounce, switch, switch_bounce, seed)");
    }
}

void rotary_encoder::set_speed(double detents_per_second) { speed_ = detents_per_second; }

time_ps rotary_encoder::step_interval() const
{
    return static_cast<time_ps>(std::llround(static_cast<double>(sec(1)) / (speed_ * steps_per_detent_)));
}

// ---- bounce ----

std::uint64_t rotary_encoder::next_random()
{
    // splitmix64: the same sequence on every host
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

time_ps rotary_encoder::random_between(time_ps lo, time_ps hi)
{
    return hi <= lo ? lo : lo + next_random() % (hi - lo + 1);
}

void rotary_encoder::change(contact& c, bool closed, time_ps bounce, time_ps window)
{
    c.set(who_, closed);
    const time_ps span = std::min(bounce, window);
    if (span == 0)
        return;
    // Short flights back to the old state, then the new state for good by
    // the end of the span.
    const time_ps now = board_.now(), end = now + span;
    time_ps t = now;
    for (;;) {
        t += random_between(span / 16, span / 4);
        if (t >= end)
            break;
        board_.sched().at(t, [this, &c, closed] { c.set(who_, !closed); });
        t = std::min(end, t + random_between(span / 32, span / 8));
        board_.sched().at(t, [this, &c, closed] { c.set(who_, closed); });
        if (t >= end)
            break;
    }
}

// ---- turns ----

void rotary_encoder::turn_steps(std::int64_t steps)
{
    const time_ps interval = step_interval();
    const time_ps start = std::max(board_.now(), turn_free_);
    const auto count = static_cast<time_ps>(steps < 0 ? -steps : steps);
    // The last change settles one interval after it, bounce included
    turn_free_ = start + (count + 1) * interval;
    board_.sched().at(start + interval, [this, steps, interval] { step(steps, interval); });
}

void rotary_encoder::step(std::int64_t remaining, time_ps interval)
{
    position_ += remaining > 0 ? 1 : -1;
    // Gray state of the firmware's table, 2 (both open) at the start
    const auto state = static_cast<unsigned>(((2 + position_) % 4 + 4) % 4);
    const bool a_high = state == 2 || state == 3, b_high = state == 1 || state == 2;
    if (a_.closed == a_high)
        change(a_, !a_high, bounce_, interval);
    if (b_.closed == b_high)
        change(b_, !b_high, bounce_, interval);
    remaining += remaining > 0 ? -1 : 1;
    if (remaining != 0)
        board_.sched().after(interval, [this, remaining, interval] { step(remaining, interval); });
}

// ---- switch ----

void rotary_encoder::queue_switch(const std::vector<std::pair<time_ps, bool>>& changes, time_ps rest)
{
    const time_ps start = std::max(board_.now(), switch_free_);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const time_ps offset = changes[i].first;  // not a structured binding: clang 14 cannot capture one
        const bool closed = changes[i].second;
        const time_ps window = i + 1 < changes.size() ? changes[i + 1].first - offset : std::max(rest, switch_bounce_);
        board_.sched().at(start + offset, [this, closed, window] {
            switch_closed_ = closed;
            change(sw_, closed, switch_bounce_, window);
        });
    }
    switch_free_ = start + changes.back().first + std::max(rest, switch_bounce_);
}

}  // namespace vboard
