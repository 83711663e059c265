// Virtual time: picoseconds since reset, and the event scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vboard {

using time_ps = std::uint64_t;
// Exact products of times and frequencies; a GCC/Clang extension, said so for -Wpedantic.
__extension__ typedef unsigned __int128 u128;
inline constexpr time_ps never = std::numeric_limits<time_ps>::max();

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
    return hz ? static_cast<time_ps>((static_cast<u128>(n) * sec(1)) / hz) : never;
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
    struct entry {
        time_ps when;
        event_id id;
        bool operator>(const entry& o) const { return when != o.when ? when > o.when : id > o.id; }
    };
    struct action {
        std::function<void()> fn;
        std::string_view source;
    };
    void drop_cancelled();

    time_ps now_ = 0;
    event_id next_id_ = 1;
    std::priority_queue<entry, std::vector<entry>, std::greater<>> queue_;
    std::unordered_map<event_id, action> actions_;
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
        return static_cast<std::uint64_t>(static_cast<u128>(t - anchor) * hz / sec(1));
    }
    // The time of edge k after the anchor (the first picosecond it has passed).
    time_ps time_of(std::uint64_t k) const
    {
        const u128 num = static_cast<u128>(k) * sec(1);
        return anchor + static_cast<time_ps>((num + hz - 1) / hz);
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
        id_ = sched_.at(when_, [this, fn = std::move(fn)] {
            id_.reset();
            when_ = never;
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
};

}  // namespace vboard
