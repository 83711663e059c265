// A mechanical contact worked by a hand: the chatter it makes at each change
// (from a seeded generator, so a run repeats exactly), and a push switch's
// gestures (press, release, click, double click, hold), queued one behind
// another. The rotary encoder's switch and the push button are both this.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

struct gesture;

// Contact chatter: short flights back to the old state after each change,
// for up to the bounce time, then the new state for good.
class contact_chatter {
public:
    // Shorter chatter is no chatter a contact makes, and would draw intervals too short to advance time.
    static constexpr time_ps bounce_floor = us(10);
    static constexpr time_ps max_bounce = ms(100);

    contact_chatter(board& b, std::string who) : board_(b), who_(std::move(who)) {}

    std::uint64_t seed() const { return seed_; }
    void set_seed(std::uint64_t seed) { seed_ = rng_ = seed; }

    // Sets the contact now (set(closed)), then chatters for up to
    // min(bounce, window). set must stay valid while events are pending.
    void change(const std::function<void(bool)>& set, bool closed, time_ps bounce, time_ps window);

private:
    std::uint64_t next_random();
    // At least 1 ps, so every flight moves time on.
    time_ps random_between(time_ps lo, time_ps hi);

    board& board_;
    std::string who_;
    std::uint64_t seed_ = 1, rng_ = 1;
};

// A push switch: closed while pressed. Gestures queue behind the ones still
// running; each change chatters for the switch's bounce time.
class push_switch {
public:
    static constexpr time_ps click_press = ms(80);
    // Released after a click before anything queued behind it, and between
    // the two presses of a double click: two queued clicks are a double click.
    static constexpr time_ps click_rest = ms(120);

    // set(closed) puts the contact on its line.
    push_switch(board& b, contact_chatter& chatter, std::string who, std::function<void(bool)> set);

    void gesture(const vboard::gesture& g);
    // Contact changes (offset from the gesture's start, closed), after the
    // gestures still queued; the next gesture waits rest after the last.
    void queue(const std::vector<std::pair<time_ps, bool>>& changes, time_ps rest = 0);

    time_ps bounce() const { return bounce_; }
    void set_bounce(time_ps t) { bounce_ = t; }
    // Closed, ignoring chatter; when everything queued has finished, chatter included.
    bool closed() const { return closed_; }
    time_ps done() const { return free_; }

private:
    board& board_;
    contact_chatter& chatter_;
    std::string who_;
    std::function<void(bool)> set_;
    time_ps bounce_ = 0;
    bool closed_ = false;
    time_ps free_ = 0;
};

}  // namespace vboard
