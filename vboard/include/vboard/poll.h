// Polling loops on a flag that only time can change: the same register read
// twice running with the same value, nothing else touched in between, and
// the register's model saying when its value may next change. A CPU
// front-end then moves its time there (or to the next event, or the end of
// the run, whichever comes first) instead of spinning; the program reads the
// same values, only fewer times.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <optional>

namespace vboard {

class poll_watch {
public:
    // Reads address through the bus; sets skip_to when the core may jump.
    std::uint32_t read(board& b, std::uint32_t address, unsigned size, time_ps now, time_ps stop_at,
                       std::optional<time_ps>& skip_to)
    {
        const std::uint32_t value = b.bus().read(address, size);
        skip_to.reset();
        if (address == last_address_ && value == last_value_) {
            const auto t = b.bus().try_find(address);
            if (auto hint = t ? t->model->poll_hint(t->offset) : std::nullopt) {
                const time_ps target = std::min({*hint, b.sched().next_time(), stop_at});
                if (target > now)
                    skip_to = target;
            }
        }
        last_address_ = address;
        last_value_ = value;
        return value;
    }
    // Anything but a repeated read (a write, an exception) breaks the loop.
    void forget() { last_address_ = none; }

private:
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    std::uint32_t last_address_ = none;
    std::uint32_t last_value_ = 0;
};

}  // namespace vboard
