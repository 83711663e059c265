// Virtual time: picoseconds since reset, and the event scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

using time_ps = std::uint64_t;
// Exact products of times and frequencies; a GCC/Clang extension, said so for -Wpedantic.
__extension__ typedef unsigned __int128 u128;
inline constexpr time_ps never = std::numeric_limits<time_ps>::max();

// floor(a * b / c) and its ceiling, exact; 64-bit arithmetic whenever the
// product fits (the usual case on the hot paths), 128-bit otherwise.
inline constexpr std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    std::uint64_t p = 0;
    if (!__builtin_mul_overflow(a, b, &p))
        return p / c;
    return static_cast<std::uint64_t>(static_cast<u128>(a) * b / c);
}
inline constexpr u128 mul_div_ceil_wide(std::uint64_t a, std::uint64_t b, std::uint64_t c)
{
    std::uint64_t p = 0;
    if (!__builtin_mul_overflow(a, b, &p))
        return p / c + (p % c != 0);
    return (static_cast<u128>(a) * b + c - 1) / c;
}

inline constexpr time_ps ps(std::uint64_t v) { return v; }
inline constexpr time_ps ns(std::uint64_t v) { return v * 1000ULL; }
inline constexpr time_ps us(std::uint64_t v) { return v * 1000'000ULL; }
inline constexpr time_ps ms(std::uint64_t v) { return v * 1000'000'000ULL; }
inline constexpr time_ps sec(std::uint64_t v) { return v * 1000'000'000'000ULL; }

// One period of a clock of hz, in picoseconds (rounded to nearest).
inline constexpr time_ps period_of(std::uint64_t hz) { return hz ? (sec(1) + hz / 2) / hz : never; }
// n cycles of a clock of hz, exact to the picosecond.
inline constexpr time_ps cycles(std::uint64_t n, std::uint64_t hz)
{
    return hz ? mul_div(n, sec(1), hz) : never;
}

// "250ms", "2s", "1.5us", "100ns", "30ps"; throws std::invalid_argument with a reason.
time_ps parse_duration(std::string_view text);
// 1234567 ps -> "1.234567us"; exact, shortest unit that keeps it short.
std::string format_time(time_ps t);

// Time that would stop: an event before now, or a source that keeps adding
// events at one instant. what() names the source.
class time_stalled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Events at absolute times, run in (time, order of scheduling). Models keep
// counters computed from time and schedule only their next change. An event
// may name its source (a part's name), for the message when time stalls.
class scheduler {
public:
    using event_id = std::uint64_t;
    // More events than this at one instant from one source, or in all, is a
    // loop that does not advance time.
    static constexpr std::uint64_t max_at_one_instant = 100'000;

    time_ps now() const { return now_; }
    // Throws time_stalled for a time before now, or the source's next event
    // at an instant it has already filled.
    event_id at(time_ps when, std::function<void()> fn, std::string_view source = {});
    event_id after(time_ps delay, std::function<void()> fn, std::string_view source = {})
    {
        return at(now_ + delay, std::move(fn), source);
    }
    void cancel(event_id id);
    // Earliest pending event, or never.
    time_ps next_time();
    // Move time to t (never backwards), running every event due on the way
    // with now() at the event's own time.
    void advance_to(time_ps t);

private:
    // An event id names its slot and the slot's generation, so that a stale
    // id (an event already run or cancelled) finds nothing to cancel.
    struct entry {
        time_ps when;
        std::uint64_t order;  // scheduling order, for events at one instant
        std::uint32_t slot, generation;
        bool operator>(const entry& o) const { return when != o.when ? when > o.when : order > o.order; }
    };
    struct slot_state {
        std::function<void()> fn;
        std::string_view source;
        std::uint32_t generation = 0;
        bool pending = false;
    };
    bool live(const entry& e) const { return slots_[e.slot].pending && slots_[e.slot].generation == e.generation; }
    void release(std::uint32_t slot);
    void drop_cancelled();

    time_ps now_ = 0;
    std::uint64_t next_order_ = 1;
    std::vector<entry> queue_;  // a heap, earliest on top (std::greater)
    std::vector<slot_state> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::size_t pending_ = 0;  // live events; the queue also holds cancelled ones until they surface
    // the last source to schedule, for which instant, when, how many times in a row
    std::string_view last_source_;
    time_ps last_when_ = never, scheduled_at_ = 0;
    std::uint64_t same_instant_ = 0;
    std::uint64_t run_at_now_ = 0;  // events run at now_
};

// The edges of a clock counted from an anchor time: how many have passed by
// time t, and when edge k comes. SysTick and the timers compute their
// counters from it, exact to the picosecond, instead of counting each edge.
struct clock_edges {
    time_ps anchor = 0;   // an edge, or the time counting (re)started
    std::uint64_t hz = 0; // 0: not clocked

    // Whole edges after the anchor up to and including t.
    std::uint64_t count_at(time_ps t) const
    {
        if (t <= anchor || hz == 0)
            return 0;
        return mul_div(t - anchor, hz, sec(1));
    }
    // The time of edge k after the anchor (the first picosecond it has passed).
    time_ps time_of(std::uint64_t k) const
    {
        return anchor + static_cast<time_ps>(mul_div_ceil_wide(k, sec(1), hz));
    }
};

// A model's one pending event of a kind: arming it again replaces the one
// pending, and it is cancelled when its owner goes. The handler runs with the
// event no longer pending, so it may arm it again.
class timed_event {
public:
    explicit timed_event(scheduler& s) : sched_(s) {}
    timed_event(const timed_event&) = delete;
    timed_event& operator=(const timed_event&) = delete;
    ~timed_event() { cancel(); }

    void arm(time_ps when, std::function<void()> fn)
    {
        cancel();
        when_ = when;  // as asked: a time already past runs at once, but keeps its own time here
        fn_ = std::move(fn);
        // only this captured: small enough for std::function to hold without allocating
        id_ = sched_.at(when_, [this] {
            id_.reset();
            when_ = never;
            const std::function<void()> fn = std::move(fn_);
            fn();
        });
    }
    void arm_after(time_ps delay, std::function<void()> fn) { arm(sched_.now() + delay, std::move(fn)); }
    void cancel()
    {
        if (id_)
            sched_.cancel(*id_);
        id_.reset();
        when_ = never;
    }
    bool pending() const { return id_.has_value(); }
    // When it runs, or never.
    time_ps when() const { return when_; }

private:
    scheduler& sched_;
    std::optional<scheduler::event_id> id_;
    time_ps when_ = never;
    std::function<void()> fn_;
};

}  // namespace vboard
