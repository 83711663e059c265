// A board with no program: a CPU that only moves time, and helpers that
// schedule console bytes and pin levels, so steps can be run against a
// timeline the test writes.
#pragma once

#include "vboard/board.h"
#include "vboard/cpu.h"

#include <string>
#include <string_view>

namespace vboard::testing {

class clock_only_cpu final : public cpu_frontend {
public:
    explicit clock_only_cpu(board& b) : b_(b) {}
    std::string_view kind() const override { return "fake"; }
    std::uint64_t steps() const override { return returns_; }
    void stop_soon() override { stop_ = true; }
    void run_until(time_ps until) override
    {
        ++returns_;
        if (frozen_)
            return;  // a program that has ended: time stands still
        stop_ = false;
        while (!stop_ && b_.now() < until)
            b_.sched().advance_to(std::min(b_.sched().next_time(), until));
    }
    void freeze() { frozen_ = true; }

private:
    board& b_;
    bool stop_ = false;
    bool frozen_ = false;
    std::uint64_t returns_ = 0;
};

// One byte every 86.8 us, as at 115200 baud, the first at 'at'.
inline void print_at(board& b, time_ps at, std::string_view text)
{
    time_ps t = at;
    for (char c : text) {
        b.sched().at(t, [&b, c] { b.console_receive(static_cast<std::uint8_t>(c)); });
        t += ns(86'806);
    }
}

inline void level_at(board& b, time_ps at, const std::string& pin, bool high)
{
    b.sched().at(at, [&b, pin, high] { b.pin_at(pin).drive_external("test", high ? drive::high : drive::low); });
}

}  // namespace vboard::testing
