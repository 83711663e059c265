// Loops built as firmware (every block calls the time hook) for the native
// front-end's idle-loop check: three that only look idle, each counting
// somewhere else, and one that is idle until an interrupt sets its flag.
// Each reports through the probe at 0x40000000 and returns.
#include "spin_loops.h"

extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size);

namespace {
constexpr uintptr_t s_wProbe = 0x40000000U;
constexpr uint32_t s_wPasses = 30000U;
volatile uint32_t s_wCount = 0;
volatile bool s_bFlag = false;
}  // namespace

// IRQ 0 raises the flag and lowers its line (the probe's offset 0x60)
extern "C" void WWDG_IRQHandler(void)
{
    s_bFlag = true;
    vb_bus_write(s_wProbe + 0x60U, 0U, 4);
}

// The count lives in a register the hook must keep
void spin_in_register(void)
{
    uint32_t wCount = 0;
    do {
        __asm__ volatile("" : "+r"(wCount));
        wCount++;
    } while (wCount != s_wPasses);
    vb_bus_write(s_wProbe, wCount, 4);
}

// The count lives on the stack
void spin_on_stack(void)
{
    volatile uint32_t wCount = 0;
    while (wCount != s_wPasses) {
        wCount = wCount + 1U;
    }
    vb_bus_write(s_wProbe, wCount, 4);
}

// The count lives in a static
void spin_in_static(void)
{
    s_wCount = 0;
    while (s_wCount != s_wPasses) {
        s_wCount = s_wCount + 1U;
    }
    vb_bus_write(s_wProbe, s_wCount, 4);
}

// Nothing changes until IRQ 0 raises the flag; twice
void spin_on_flag(void)
{
    for (uint32_t wRound = 1U; wRound <= 2U; ++wRound) {
        s_bFlag = false;
        while (!s_bFlag) {
        }
        vb_bus_write(s_wProbe, wRound, 4);
    }
}

// The reset path calls main; the tests enter the loops directly
int main(void)
{
    return 0;
}
