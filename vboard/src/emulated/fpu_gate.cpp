// The FPU gate: CPACR decides whether FPU instructions may run.
#include "emulated/frontend.h"

#include <cstdio>

namespace vboard {

using namespace emu;

void emulated_frontend::check_fpu_gate()
{
    if (!core_.fpu || !(reg(UC_ARM_REG_CONTROL) & control_fpca))
        return;
    const std::uint32_t cpacr = board_.bus().read(cpacr_addr, 4);
    const unsigned cp10 = (cpacr >> 20) & 3, cp11 = (cpacr >> 22) & 3;
    if (cp10 == 0 || cp10 == 2 || cp11 == 0 || cp11 == 2)
        throw run_error("FPU instruction with CP10 and CP11 closed in CPACR (" + hex(cpacr) +
                        "), a UsageFault on the board; seen");
}

}  // namespace vboard
