// TIM6 counted from time: rate from prescaler and auto-reload at the APB1
// timer clock, the update event of UG, UIF/UIE and the interrupt line,
// preloads, one-pulse mode, and the registers it refuses.
#include "f302_board.h"
#include "models/stm32_basic_timer.h"
#include "vboard/bus.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t tim6 = 0x40001000;
constexpr std::uint32_t CR1 = tim6 + 0x00, CR2 = tim6 + 0x04, DIER = tim6 + 0x0C, SR = tim6 + 0x10,
                        EGR = tim6 + 0x14, CNT = tim6 + 0x24, PSC = tim6 + 0x28, ARR = tim6 + 0x2C;
constexpr std::uint32_t CEN = 1, UDIS = 2, URS = 4, OPM = 8, ARPE = 0x80, UIFREMAP = 0x800;
constexpr unsigned tim6_irq = 54;

// The board with TIM6's clock on, with or without the 72 MHz set-up.
struct tim6_board : f302_board {
    explicit tim6_board(bool at_72mhz = true, board_options options = {})
        : f302_board(options), tim(tim6)
    {
        if (at_72mhz)
            clock_setup_72mhz();
        set(addr::rcc_apb1enr, 1u << 4);
    }
    bool uif() { return rd(SR) & 1u; }
    // Time from now to the next rise of UIF, by stepping to each hinted time.
    time_ps until_uif(time_ps limit = sec(1))
    {
        const time_ps t0 = b.now();
        while (!uif()) {
            const auto hint = tim.poll_hint(0x10);
            if (!hint || *hint - t0 > limit)
                return never;
            b.sched().advance_to(*hint);
        }
        return b.now() - t0;
    }
    // The set-up of timer6_init, without the NVIC.
    void start(std::uint32_t psc, std::uint32_t arr)
    {
        wr(ARR, arr);
        wr(PSC, psc);
        wr(EGR, 1);
        wr(SR, 0);
        wr(CR1, CEN);
    }
    stm32_basic_timer& tim;
};

time_ps cycles_ps(std::uint64_t n, std::uint64_t hz) { return static_cast<time_ps>((static_cast<u128>(n) * sec(1) + hz - 1) / hz); }

}  // namespace

TEST(Tim6, UpdatePeriodIsPrescalerTimesReloadAtTheApb1TimerClock)
{
    const struct {
        const char* name;
        bool hse;
        std::uint32_t psc, arr;
        std::uint64_t timer_hz;
    } cases[] = {
        {"knob-probe tick", true, 7199, 9, 72'000'000},
        {"template values", true, 6399, 9, 72'000'000},
        {"undivided", true, 0, 0, 72'000'000},
        {"longest", true, 0xFFFF, 0xFFFF, 72'000'000},
        // without the HSE everything runs from 8 MHz: the 1 ms tick becomes 9 ms
        {"knob-probe tick without HSE", false, 7199, 9, 8'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tim6_board t(true, board_options{c.hse});
        t.start(c.psc, c.arr);
        const time_ps t0 = t.b.now();
        const std::uint64_t period = (std::uint64_t{c.psc} + 1) * (std::uint64_t{c.arr} + 1);
        for (std::uint64_t i = 1; i <= 3; ++i) {
            t.until_uif(sec(300));
            EXPECT_EQ(t.b.now() - t0, cycles_ps(i * period, c.timer_hz)) << "update " << i;
            t.wr(SR, 0);
        }
    }
    tim6_board t;
    t.start(7199, 9);
    EXPECT_EQ(t.until_uif(), ms(1)) << "the knob-probe tick, exactly";
}

TEST(Tim6, CounterStepsAtThePrescaledRateAndWrapsAfterReload)
{
    tim6_board t;
    t.start(7199, 9);
    const time_ps t0 = t.b.now();
    EXPECT_EQ(t.rd(CNT), 0u);
    t.b.sched().advance_to(t0 + us(100) - 1);
    EXPECT_EQ(t.rd(CNT), 0u);
    t.b.sched().advance_to(t0 + us(100));
    EXPECT_EQ(t.rd(CNT), 1u);
    t.b.sched().advance_to(t0 + us(950));
    EXPECT_EQ(t.rd(CNT), 9u);
    EXPECT_FALSE(t.uif());
    t.b.sched().advance_to(t0 + ms(1));
    EXPECT_EQ(t.rd(CNT), 0u);
    EXPECT_TRUE(t.uif());
    // stopped, it holds; started again, it goes on from there
    t.b.sched().advance_to(t0 + us(1350));
    t.wr(CR1, 0);
    t.run(ms(5));
    EXPECT_EQ(t.rd(CNT), 3u);
    t.wr(CR1, CEN);
    t.run(us(700));
    EXPECT_EQ(t.rd(CNT), 0u);
}

TEST(Tim6, UpdateGenerationLoadsThePrescalerAndRaisesUifUnlessUrsOrUdis)
{
    const struct {
        const char* name;
        std::uint32_t cr1;
        bool uif_after_ug;
        bool prescaler_loaded;
    } cases[] = {
        {"plain", 0, true, true},
        {"URS: only overflows flag", URS, false, true},
        {"UDIS: no update event at all", UDIS, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tim6_board t;
        t.wr(ARR, 9);
        t.wr(CR1, c.cr1);
        t.wr(PSC, 7199);
        EXPECT_EQ(t.rd(PSC), 7199u) << "PSC reads the preload";
        t.wr(EGR, 1);
        EXPECT_EQ(t.rd(EGR), 0u);
        EXPECT_EQ(t.uif(), c.uif_after_ug);
        t.wr(SR, 0);
        t.wr(CR1, c.cr1 | CEN);
        // loaded, the counter steps every 100 us; else at every timer clock
        t.run(cycles_ps(5, 72'000'000));
        EXPECT_EQ(t.rd(CNT), c.prescaler_loaded ? 0u : 5u);
        if (c.cr1 & UDIS) {
            t.run(ms(1));
            EXPECT_FALSE(t.uif()) << "overflows raise nothing either";
        } else {
            EXPECT_EQ(t.until_uif(), ms(1) - cycles_ps(5, 72'000'000));
        }
    }
}

TEST(Tim6, NewPrescalerWaitsForTheNextUpdate)
{
    tim6_board t;
    t.start(7199, 9);
    t.run(us(250));
    t.wr(PSC, 719);  // ten times faster, from the next update on
    EXPECT_EQ(t.until_uif(), us(750));
    t.wr(SR, 0);
    EXPECT_EQ(t.until_uif(), us(100));
}

TEST(Tim6, AutoReloadAtOnceOrAtTheUpdateWithArpe)
{
    {
        SCOPED_TRACE("without preload");
        tim6_board t;
        t.start(7199, 9);
        t.run(us(250));
        t.wr(ARR, 4);
        EXPECT_EQ(t.until_uif(), us(250));
    }
    {
        SCOPED_TRACE("below the count without preload: on to 0xFFFF and round");
        tim6_board t;
        t.start(7199, 9);
        t.run(us(650));
        t.wr(ARR, 3);
        EXPECT_EQ(t.until_uif(sec(10)), us(100) * (0x10000 - 6 + 4) - us(50)) << "50 us into count 6";
    }
    {
        SCOPED_TRACE("with ARPE");
        tim6_board t;
        t.wr(CR1, ARPE);
        t.start(7199, 9);
        t.wr(CR1, ARPE | CEN);
        t.run(us(250));
        t.wr(ARR, 4);
        EXPECT_EQ(t.rd(ARR), 4u);
        EXPECT_EQ(t.until_uif(), us(750));
        t.wr(SR, 0);
        EXPECT_EQ(t.until_uif(), us(500));
    }
}

TEST(Tim6, OnePulseStopsAtTheUpdate)
{
    tim6_board t;
    t.wr(CR1, OPM);
    t.start(7199, 9);
    t.wr(CR1, OPM | CEN);
    EXPECT_EQ(t.until_uif(), ms(1));
    EXPECT_EQ(t.rd(CR1) & CEN, 0u);
    t.wr(SR, 0);
    EXPECT_EQ(t.until_uif(), never);
    EXPECT_EQ(t.rd(CNT), 0u);
}

TEST(Tim6, CounterWriteAndUifCopy)
{
    tim6_board t;
    t.start(7199, 9);
    t.wr(CNT, 8);
    EXPECT_EQ(t.until_uif(), us(200));
    EXPECT_EQ(t.rd(CNT) >> 31, 0u);
    t.wr(CR1, CEN | UIFREMAP);
    EXPECT_EQ(t.rd(CNT), 0x80000000u);
    t.wr(SR, 0);
    EXPECT_EQ(t.rd(CNT), 0u);
}

TEST(Tim6, InterruptLineFollowsUifAndUie)
{
    tim6_board t;
    t.start(7199, 9);
    EXPECT_FALSE(t.b.irq_line(tim6_irq));
    t.wr(DIER, 1);
    EXPECT_FALSE(t.b.irq_line(tim6_irq));
    t.until_uif();
    EXPECT_TRUE(t.b.irq_line(tim6_irq));
    // SR is cleared by writing 0; a 1 keeps the flag
    t.wr(SR, 1);
    EXPECT_TRUE(t.b.irq_line(tim6_irq));
    t.wr(DIER, 0);
    EXPECT_FALSE(t.b.irq_line(tim6_irq)) << "UIE off drops the line, the flag stays";
    EXPECT_TRUE(t.uif());
    t.wr(DIER, 1);
    t.wr(SR, 0);
    EXPECT_FALSE(t.b.irq_line(tim6_irq));
}

// The order of timer6_init: UG while masked leaves the interrupt pending; it
// is taken once at the unmask, and the handler's clear ends it.
TEST(Tim6, FirstUpdateWaitsForTheUnmaskAndIsTakenOnce)
{
    tim6_board t;
    t.wr(addr::scb + 0x0C, 0x05FA0000u | 0x500u);  // PRIGROUP 5: two bits of pre-emption
    t.wr(ARR, 9);
    t.wr(PSC, 7199);
    t.wr(EGR, 1);
    t.wr(DIER, 1);
    t.wr(addr::nvic + 0x300 + tim6_irq, 0x90, 1);
    t.wr(addr::nvic + 0x004, 1u << (tim6_irq - 32));
    t.wr(CR1, CEN);
    EXPECT_EQ(t.nvic.next_exception(true), std::nullopt) << "masked";
    ASSERT_EQ(t.nvic.next_exception(false), exc_irq0 + tim6_irq);
    t.nvic.enter(exc_irq0 + tim6_irq);
    EXPECT_EQ(t.nvic.next_exception(false), std::nullopt) << "the active handler is not re-entered";
    t.wr(SR, 0);
    t.nvic.leave(exc_irq0 + tim6_irq);
    EXPECT_EQ(t.nvic.next_exception(false), std::nullopt);
    t.run(ms(1));
    EXPECT_EQ(t.nvic.next_exception(false), exc_irq0 + tim6_irq);
}

TEST(Tim6, RefusesWhatItDoesNotModel)
{
    const struct {
        const char* name;
        std::uint32_t address, value;
        const char* says;
    } cases[] = {
        {"DMA request enable", DIER, 1u << 8, "0x40001"},
        {"master mode selection", CR2, 0x20, "TIM6_CR2"},
        {"a direction bit TIM6 lacks", CR1, 0x10, "TIM6_CR1"},
        {"capture/compare mode register", tim6 + 0x18, 0, "0x40001018"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tim6_board t;
        try {
            t.wr(c.address, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const bus_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Tim6, WithoutItsClockWritesAreLost)
{
    tim6_board t;
    t.clear(addr::rcc_apb1enr, 1u << 4);
    t.wr(ARR, 9);
    t.wr(CR1, CEN);
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("TIM6EN"), std::string::npos) << t.warnings[0];
    t.set(addr::rcc_apb1enr, 1u << 4);
    EXPECT_EQ(t.rd(ARR), 0xFFFFu);
    EXPECT_EQ(t.rd(CR1), 0u);
}

TEST(Tim6, ClockChangeKeepsTheCountAndChangesTheRate)
{
    // From 8 MHz to the PLL's 72 MHz with the counter running undivided
    tim6_board t(false);
    t.start(0, 0xFFFF);
    t.run(us(10));
    EXPECT_EQ(t.rd(CNT), 80u);
    t.clock_setup_72mhz();
    const std::uint32_t at_switch = t.rd(CNT);
    t.run(us(10));
    EXPECT_EQ(t.rd(CNT), at_switch + 720u);
}
