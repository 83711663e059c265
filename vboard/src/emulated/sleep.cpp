// WFI and WFE: the core sleeps until an exception is pending.
#include "emulated/frontend.h"

#include <cstdio>

namespace vboard {

using namespace emu;

bool emulated_frontend::sleeps_at(std::uint32_t pc)
{
    const std::uint16_t before = code16(pc - 2);
    return before == 0xBF30 || (code16(pc - 4) == 0xF3AF && before == 0x8003);  // WFI
}

void emulated_frontend::sleep()
{
    ++io_count_;
    try {
        sync();
        interrupt_controller* ic = board_.interrupts();
        if (ic != nullptr && ic->next_exception(false)) {
            sleeping_ = false;
            return;
        }
        const time_ps target = std::min(board_.sched().next_time(), stop_at_);
        if (target == never)
            throw run_error("the core sleeps (WFI at PC " + image_.describe(pc_ - 2) +
                            ") with nothing left to wake it");
        set_core_time(std::max(target, core_now()));
        sync();
    } catch (const std::exception& e) {
        if (failure_.empty())
            failure_ = e.what();
        throw run_error(failure_);
    }
}

}  // namespace vboard
