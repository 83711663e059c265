// RCC: the clock tree built from its registers, the oscillators' start-up
// with the external clock present and absent, and the peripheral gates.
#include "f302_board.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr unsigned rcc_irq = 5;  // RCC global interrupt

constexpr std::uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16, HSERDY = 1u << 17, PLLON = 1u << 24,
                        PLLRDY = 1u << 25;

}  // namespace

TEST(Rcc, ResetState)
{
    f302_board t;
    EXPECT_EQ(t.rd(addr::rcc_cr) & 0xFFFF00FFu, 0x00000083u);  // HSI on and ready, trim 16
    EXPECT_EQ(t.rd(addr::rcc_cfgr), 0u);
    EXPECT_EQ(t.rd(addr::rcc_ahbenr), 0x00000014u);  // SRAM and FLITF clocked
    EXPECT_EQ(t.rd(addr::rcc + 0x24), 0x0C000000u);  // CSR: pin and power-on reset flags
    EXPECT_EQ(t.b.clock("SYSCLK"), 8'000'000u);
    EXPECT_EQ(t.b.clock("ADC12"), 0u);
}

TEST(Rcc, ClockSetUpWithAndWithoutExternalClock)
{
    const struct {
        bool hse;
        std::uint64_t sysclk, pclk1, tim_apb1, adc12_div4;
        bool exhausts_polls;
    } cases[] = {
        {true, 72'000'000, 36'000'000, 72'000'000, 18'000'000, false},
        {false, 8'000'000, 4'000'000, 8'000'000, 2'000'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hse ? "HSE present" : "HSE absent");
        f302_board t(board_options{c.hse});
        const unsigned polls = t.clock_setup_72mhz();
        if (c.exhausts_polls)
            EXPECT_EQ(polls, 0x5000u);
        else
            EXPECT_LT(polls, 0x5000u);
        EXPECT_EQ(bool(t.rd(addr::rcc_cr) & HSERDY), c.hse);
        EXPECT_TRUE(t.rd(addr::rcc_cr) & HSEON);  // stays requested either way
        EXPECT_EQ(t.rd(addr::rcc_cfgr) & 0xCu, 0x8u);
        auto k = [&](const char* name) { return t.b.clock(name); };
        EXPECT_EQ(k("SYSCLK"), c.sysclk);
        EXPECT_EQ(k("HCLK"), c.sysclk);
        EXPECT_EQ(k("PCLK2"), c.sysclk);
        EXPECT_EQ(k("PCLK1"), c.pclk1);
        EXPECT_EQ(k("TIMPCLK1"), c.tim_apb1);
        EXPECT_EQ(k("USART2"), c.pclk1);
        t.wr(addr::rcc_cfgr2, 0x12u << 4);  // ADC12PRES: PLL / 4
        EXPECT_EQ(t.b.clock("ADC12"), c.adc12_div4);
        EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
    }
}

TEST(Rcc, AbsentExternalClockIsNeverSkippable)
{
    // The firmware counts its polls of CR: nothing may let it jump ahead.
    f302_board t(board_options{false});
    t.set(addr::rcc_cr, HSEON);
    t.run(ms(50));
    EXPECT_FALSE(t.rd(addr::rcc_cr) & HSERDY);
    EXPECT_FALSE(t.rcc.poll_hint(0x00).has_value());
}

TEST(Rcc, ReadyFlagsRiseAfterTheirStartUpTimes)
{
    f302_board t;
    const stm32f3_rcc_timing& tm = t.rcc.timing();
    t.set(addr::rcc_cr, HSEON);
    const time_ps t0 = t.b.now();
    ASSERT_EQ(t.rcc.poll_hint(0x00), t0 + tm.hse_startup);
    t.run(tm.hse_startup - 1);
    EXPECT_FALSE(t.rd(addr::rcc_cr) & HSERDY);
    t.run(1);
    EXPECT_TRUE(t.rd(addr::rcc_cr) & HSERDY);

    t.set(addr::rcc_cfgr, 0x001D0000u);  // HSE x 9
    t.set(addr::rcc_cr, PLLON);
    t.run(tm.pll_lock - 1);
    EXPECT_FALSE(t.rd(addr::rcc_cr) & PLLRDY);
    t.run(1);
    EXPECT_TRUE(t.rd(addr::rcc_cr) & PLLRDY);

    // The switch waits a few cycles; SWS and the clock tree follow together.
    t.set(addr::rcc_cfgr, 2u);
    EXPECT_EQ(t.rd(addr::rcc_cfgr) & 0xCu, 0u);
    EXPECT_EQ(t.b.clock("SYSCLK"), 8'000'000u);
    ASSERT_TRUE(t.rcc.poll_hint(0x04).has_value());
    t.b.sched().advance_to(*t.rcc.poll_hint(0x04));
    EXPECT_EQ(t.rd(addr::rcc_cfgr) & 0xCu, 0x8u);
    EXPECT_EQ(t.b.clock("SYSCLK"), 72'000'000u);
}

TEST(Rcc, SecondSetUpFromThePllPassesThroughHsi)
{
    f302_board t;
    t.clock_setup_72mhz();
    const unsigned polls = t.clock_setup_72mhz();
    EXPECT_LT(polls, 0x5000u);
    EXPECT_EQ(t.b.clock("SYSCLK"), 72'000'000u);
    EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
}

TEST(Rcc, RunningClockSourcesCannotBeStopped)
{
    f302_board t;
    t.clock_setup_72mhz();
    // PLL is the system clock and runs from the HSE: neither may be cleared.
    t.clear(addr::rcc_cr, PLLON | HSEON);
    EXPECT_EQ(t.rd(addr::rcc_cr) & (PLLON | HSEON | PLLRDY), PLLON | HSEON | PLLRDY);
    EXPECT_EQ(t.b.clock("SYSCLK"), 72'000'000u);
    EXPECT_FALSE(t.warnings.empty());
    // The PLL's settings are frozen while it runs.
    t.wr(addr::rcc_cfgr, t.rd(addr::rcc_cfgr) & ~(0xFu << 18));
    EXPECT_EQ((t.rd(addr::rcc_cfgr) >> 18) & 0xFu, 7u);
}

TEST(Rcc, PllMultiplierAndPrescalerTables)
{
    // PLLMUL n gives x(n+2), capped at x16; HSI/2 = 4 MHz in.
    for (std::uint32_t n = 0; n < 16; ++n) {
        f302_board t;
        t.wr(addr::rcc_cfgr, n << 18);
        t.set(addr::rcc_cr, PLLON);
        t.run(ms(1));
        t.set(addr::rcc_cfgr, 2u);
        t.run(us(1));
        EXPECT_EQ(t.b.clock("SYSCLK"), 4'000'000u * std::min<std::uint32_t>(n + 2, 16)) << "PLLMUL " << n;
    }
    const struct {
        std::uint32_t hpre, ppre1, ppre2;
        std::uint64_t hclk, pclk1, pclk2, tim1, tim2;
    } rows[] = {
        {0x0, 0x0, 0x0, 8'000'000, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
        {0x8, 0x4, 0x0, 4'000'000, 2'000'000, 4'000'000, 4'000'000, 4'000'000},
        {0x9, 0x5, 0x6, 2'000'000, 500'000, 250'000, 1'000'000, 500'000},
        {0xB, 0x7, 0x7, 500'000, 31'250, 31'250, 62'500, 62'500},
        {0xF, 0x0, 0x4, 15'625, 15'625, 7'812, 15'625, 15'624},
    };
    for (const auto& r : rows) {
        f302_board t;
        t.wr(addr::rcc_cfgr, r.hpre << 4 | r.ppre1 << 8 | r.ppre2 << 11);
        auto k = [&](const char* name) { return t.b.clock(name); };
        SCOPED_TRACE("HPRE " + std::to_string(r.hpre));
        EXPECT_EQ(k("HCLK"), r.hclk);
        EXPECT_EQ(k("PCLK1"), r.pclk1);
        EXPECT_EQ(k("PCLK2"), r.pclk2);
        EXPECT_EQ(k("TIMPCLK1"), r.tim1);
        EXPECT_EQ(k("TIMPCLK2"), r.tim2);
    }
}

TEST(Rcc, Usart2ClockSelection)
{
    const struct {
        std::uint32_t sw;
        std::uint64_t hz;
    } rows[] = {{0, 4'000'000}, {1, 8'000'000}, {2, 0}, {3, 8'000'000}};
    for (const auto& r : rows) {
        f302_board t;
        t.wr(addr::rcc_cfgr, 0x4u << 8);  // PCLK1 = 4 MHz
        t.wr(addr::rcc_cfgr3, r.sw << 16);
        EXPECT_EQ(t.b.clock("USART2"), r.hz) << "USART2SW " << r.sw;
    }
}

TEST(Rcc, PllxtpreIsPrediv1Bit0)
{
    f302_board t;
    t.set(addr::rcc_cfgr, 1u << 17);
    EXPECT_EQ(t.rd(addr::rcc_cfgr2) & 0xFu, 1u);
    t.wr(addr::rcc_cfgr2, 0x4);
    EXPECT_FALSE(t.rd(addr::rcc_cfgr) & (1u << 17));
}

TEST(Rcc, ReadyInterruptFlagsNeedTheirEnable)
{
    f302_board t;
    t.wr(addr::rcc_cir, 1u << 11);  // HSERDYIE
    t.set(addr::rcc_cr, HSEON);
    t.run(ms(3));
    EXPECT_TRUE(t.rd(addr::rcc_cir) & (1u << 3));
    EXPECT_TRUE(t.b.irq_line(rcc_irq));
    t.wr(addr::rcc_cir, (1u << 11) | (1u << 19));  // HSERDYC
    EXPECT_FALSE(t.rd(addr::rcc_cir) & (1u << 3));
    EXPECT_FALSE(t.b.irq_line(rcc_irq));
}

TEST(Rcc, UnclockedPeripheralIgnoresWritesAndSaysSo)
{
    f302_board t;
    t.wr(addr::gpioa + 0x14, 0x20);  // ODR with IOPAEN clear
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("IOPAEN"), std::string::npos) << t.warnings[0];
    t.set(addr::rcc_ahbenr, 1u << 17);
    EXPECT_EQ(t.rd(addr::gpioa + 0x14), 0u);
    t.wr(addr::gpioa + 0x14, 0x20);
    EXPECT_EQ(t.rd(addr::gpioa + 0x14), 0x20u);
}

TEST(Rcc, ResetBitResetsThePeripheral)
{
    f302_board t;
    t.set(addr::rcc_ahbenr, 1u << 17);
    t.wr(addr::gpioa + 0x00, 0x55555555);
    t.set(addr::rcc + 0x28, 1u << 17);  // IOPARST
    t.clear(addr::rcc + 0x28, 1u << 17);
    EXPECT_EQ(t.rd(addr::gpioa + 0x00), 0xA8000000u);
}

TEST(Flash, PrefetchStatusFollowsEnableAndWaitStatesAreChecked)
{
    f302_board t;
    EXPECT_EQ(t.rd(addr::flash), 0x30u);
    t.wr(addr::flash, 0x12);
    EXPECT_EQ(t.rd(addr::flash), 0x32u);
    t.wr(addr::flash, 0x02);
    EXPECT_EQ(t.rd(addr::flash), 0x02u);
    // Too few wait states for 72 MHz: the run says so.
    t.wr(addr::flash, 0x10);
    t.warnings.clear();
    t.clock_setup_72mhz();  // writes 0x12 itself before switching: no warning
    EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
    t.wr(addr::flash, 0x11);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("wait states"), std::string::npos);
}

TEST(Rcc, LastingOverspeedIsReportedTransientIsNot)
{
    f302_board t;
    t.clock_setup_72mhz();
    t.clear(addr::rcc_cfgr, 0x7u << 8);  // APB1 undivided at 72 MHz...
    t.set(addr::rcc_cfgr, 0x4u << 8);    // ...and halved again at once
    t.run(ms(1));
    EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
    t.clear(addr::rcc_cfgr, 0x7u << 8);
    t.run(ms(1));
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("PCLK1"), std::string::npos);
}
