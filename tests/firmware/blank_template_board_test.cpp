// blank-template's own reset path on the virtual STM32F401RE, linked into
// the test: SystemCoreClock after start-up is the kit's 84000000, while the
// board's clock is what the PLL constants really give from its 8 MHz HSE.
// (The ARM image drops SystemCoreClock at link time, as nothing reads it.)
#include "system_stm32f4xx.h"

#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

extern "C" void Reset_Handler(void);

using namespace vboard;

TEST(BlankTemplateOnTheBoard, SystemCoreClockStartsAt84MHzWhateverTheBoardRuns)
{
    for (const bool hse : {true, false}) {
        SCOPED_TRACE(hse ? "the board's 8 MHz HSE" : "no HSE");
        SystemCoreClock = 84000000;  // as the loader set it; the other case may have run first
        board b("stm32f401re", board_options{hse});
        build_chip(b);
        b.on_warning([](time_ps, const std::string&) {});
        auto cpu = make_native_linked(b, vb_native_attach, Reset_Handler);
        cpu->run_until(sec(10));
        EXPECT_EQ(SystemCoreClock, 84000000u);
        EXPECT_EQ(b.clock("HCLK"), hse ? 26'880'000u : 16'000'000u);
    }
}
