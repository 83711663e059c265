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

}  // namespace vboard
