// The rotary encoder module with its push switch: two phase contacts (A on
// PB4, B on PB5) and the switch contact (PB10), each pulling its line to
// ground while closed and leaving it open otherwise, so the lines read high
// only through the chip's pull-ups.
//
// A positive turn steps the phases through (A, B) = 11 -> 10 -> 00 -> 01 -> 11,
// phase B moving first: the order knob-probe counts up. A negative turn runs
// the reverse, phase A first. At rest, between turns, both
// contacts are open (with 2 steps per detent every other detent rests with
// both closed).
//
// Every contact change may chatter ("bounce"): the line toggles back and
// forth at random for up to the bounce time before it settles, from a seeded
// generator, so a run repeats exactly.
#pragma once

#include "parts/push_switch.h"
#include "vboard/board.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

class rotary_encoder final : public part {
public:
    static constexpr double default_speed = 10;  // detents per second: an unhurried turn
    static constexpr unsigned default_steps_per_detent = 2;

    explicit rotary_encoder(board& b, std::string a_pin = "PB4", std::string b_pin = "PB5",
                            std::string switch_pin = "PB10");

    std::string_view name() const override { return "encoder"; }
    std::vector<wire> wiring() const override;

    // Queue a turn of this many steps (positive counts up) at the current speed.
    void turn_steps(std::int64_t steps);
    void set_speed(double detents_per_second);
    void set_steps_per_detent(unsigned n) { steps_per_detent_ = n; }
    void set_bounce(time_ps t) { bounce_ = t; }
    void set_switch_bounce(time_ps t) { switch_.set_bounce(t); }
    // One generator for the chatter of all three contacts.
    void set_seed(std::uint64_t seed) { chatter_.set_seed(seed); }
    // Switch contact changes (offset from the gesture's start, closed), after
    // the gestures still queued; the next gesture waits rest after the last.
    void queue_switch(const std::vector<std::pair<time_ps, bool>>& changes, time_ps rest = 0)
    {
        switch_.queue(changes, rest);
    }

    // The shaft's position in steps from the start (positive counts up), and
    // whether the switch is closed, ignoring chatter.
    std::int64_t position() const { return position_; }
    bool switch_closed() const { return switch_.closed(); }
    // When everything queued so far has finished, chatter included.
    time_ps turns_done() const { return turn_free_; }
    time_ps switch_done() const { return switch_.done(); }

private:
    struct contact {
        pin* line;
        bool closed = false;
        void set(const std::string& who, bool c);
    };
    // Change a phase contact now, with chatter for up to window.
    void change(contact& c, bool closed, time_ps window);
    void step(std::int64_t remaining, time_ps interval);
    time_ps step_interval() const;

    board& board_;
    std::string who_;
    contact a_, b_, sw_;
    // The setters the chatter calls, one per phase contact
    std::function<void(bool)> set_a_, set_b_;
    contact_chatter chatter_;
    push_switch switch_;
    std::int64_t position_ = 0;
    double speed_ = default_speed;
    unsigned steps_per_detent_ = default_steps_per_detent;
    time_ps bounce_ = 0;
    time_ps turn_free_ = 0;
};

}  // namespace vboard
