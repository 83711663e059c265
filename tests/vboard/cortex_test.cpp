// SysTick counted from time, NVIC priorities and pre-emption, SCB rules.
#include "f302_board.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t CTRL = addr::systick, LOAD = addr::systick + 4, VAL = addr::systick + 8,
                        CALIB = addr::systick + 12;
constexpr std::uint32_t ENABLE = 1, TICKINT = 2, CLKSOURCE = 4, COUNTFLAG = 1u << 16;
constexpr std::uint32_t AIRCR = addr::scb + 0x0C, ICSR = addr::scb + 0x04, SHPR3 = addr::scb + 0x20;

// A board at 72 MHz HCLK, so SysTick counts at 9 MHz from HCLK/8.
struct at_72mhz : f302_board {
    at_72mhz() { clock_setup_72mhz(); }
};

// The moment the n-th count has happened: counts fall on whole picoseconds rounded up.
time_ps counts(std::uint64_t n, std::uint64_t hz)
{
    return static_cast<time_ps>((static_cast<u128>(n) * sec(1) + hz - 1) / hz);
}

}  // namespace

TEST(SysTick, CountFlagAfterReloadCountsAtEitherSource)
{
    const struct {
        std::uint32_t ctrl;
        std::uint64_t hz;
    } sources[] = {{0, 9'000'000}, {CLKSOURCE, 72'000'000}};
    for (const auto& s : sources) {
        at_72mhz t;
        SCOPED_TRACE(s.hz);
        t.wr(LOAD, 9000);
        t.wr(VAL, 0);
        t.wr(CTRL, s.ctrl | ENABLE);
        const time_ps t0 = t.b.now();
        EXPECT_EQ(t.systick.poll_hint(0), t0 + counts(9000, s.hz));
        t.b.sched().advance_to(t0 + counts(9000, s.hz) - 1);
        EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, 0u);
        EXPECT_EQ(t.rd(VAL), 1u);
        t.b.sched().advance_to(t0 + counts(9000, s.hz));
        EXPECT_EQ(t.rd(VAL), 0u);
        EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, COUNTFLAG);
        EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, 0u) << "a read clears COUNTFLAG";
        // Reload on the next count, then a full period of LOAD+1 counts.
        t.b.sched().advance_to(t0 + counts(9001, s.hz));
        EXPECT_EQ(t.rd(VAL), 9000u);
        t.b.sched().advance_to(t0 + counts(2 * 9001 - 1, s.hz));
        EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, COUNTFLAG);
    }
}

TEST(SysTick, ValWriteClearsCounterAndFlag)
{
    at_72mhz t;
    t.wr(LOAD, 100);
    t.wr(CTRL, ENABLE);
    t.run(counts(150, 9'000'000));  // one wrap passed
    t.wr(VAL, 0x1234);               // any value clears
    EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, 0u);
    EXPECT_EQ(t.rd(VAL), 0u);
    t.run(counts(1, 9'000'000));
    EXPECT_EQ(t.rd(VAL), 100u) << "the count after a clear reloads";
}

TEST(SysTick, DisabledCounterHoldsAndNeverFlags)
{
    at_72mhz t;
    t.wr(LOAD, 1000);
    t.wr(CTRL, ENABLE);
    t.run(counts(400, 9'000'000));
    t.wr(CTRL, 0);
    const std::uint32_t held = t.rd(VAL);
    EXPECT_EQ(held, 600u);
    t.run(ms(5));
    EXPECT_EQ(t.rd(VAL), held);
    EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, 0u);
    EXPECT_FALSE(t.systick.poll_hint(0).has_value());
}

TEST(SysTick, ReloadKeepsLow24BitsAndZeroNeverFlags)
{
    at_72mhz t;
    t.wr(LOAD, 0x12FFFFFF);
    EXPECT_EQ(t.rd(LOAD), 0x00FFFFFFu);
    t.wr(LOAD, 0);
    t.wr(CTRL, ENABLE);
    t.run(ms(10));
    EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, 0u);
    EXPECT_FALSE(t.systick.poll_hint(0).has_value());
    EXPECT_EQ(t.rd(CALIB) & 0x00FFFFFFu, 9000u);
}

TEST(SysTick, DelayLoopSeesTheFlagAtTheHintedTime)
{
    // The wait of the delay service: load, clear, enable, poll CTRL.
    at_72mhz t;
    for (std::uint32_t load : {9u, 9000u, 9'000'000u}) {
        t.wr(LOAD, load);
        t.wr(VAL, 0);
        t.wr(CTRL, ENABLE);
        const time_ps t0 = t.b.now();
        unsigned reads = 0;
        while (!(t.rd(CTRL) & COUNTFLAG)) {
            ++reads;
            ASSERT_TRUE(t.systick.poll_hint(0).has_value());
            t.b.sched().advance_to(*t.systick.poll_hint(0));
        }
        EXPECT_EQ(reads, 1u);
        EXPECT_EQ(t.b.now() - t0, counts(load, 9'000'000)) << load;
        t.clear(CTRL, ENABLE);
        t.wr(VAL, 0);
    }
}

TEST(SysTick, TickIntPendsTheExceptionEveryPeriod)
{
    at_72mhz t;
    t.wr(LOAD, 8999);
    t.wr(CTRL, ENABLE | TICKINT);
    t.run(counts(8999, 9'000'000));
    EXPECT_EQ(t.nvic.next_exception(false), exc_systick);
    EXPECT_TRUE(t.rd(ICSR) & (1u << 26));  // PENDSTSET
    t.nvic.enter(exc_systick);
    t.nvic.leave(exc_systick);
    EXPECT_FALSE(t.nvic.next_exception(false));
    t.run(ms(1));
    EXPECT_EQ(t.nvic.next_exception(false), exc_systick);
}

TEST(Nvic, PreemptionFollowsGroupPriority)
{
    // PRIGROUP 5: two bits of group priority, two of sub-priority.
    const struct {
        std::uint8_t running, arriving;
        bool preempts;
    } cases[] = {
        {0x90, 0x50, true},   // group 1 before group 2
        {0x90, 0x80, false},  // same group 2, better sub-priority: waits
        {0x90, 0xA0, false},  // same group, worse sub
        {0x90, 0xD0, false},  // lower group
        {0xF0, 0x00, true},
    };
    for (const auto& c : cases) {
        f302_board t;
        t.wr(AIRCR, 0x05FA0500);
        t.wr(addr::nvic + 0x300 + 54, c.running, 1);  // TIM6_DAC
        t.wr(addr::nvic + 0x300 + 38, c.arriving, 1); // USART2
        t.wr(addr::nvic + 0x004, (1u << (54 - 32)) | (1u << (38 - 32)));
        t.wr(addr::nvic + 0x104, 1u << (54 - 32));
        ASSERT_EQ(t.nvic.next_exception(false), 16u + 54);
        t.nvic.enter(16 + 54);
        t.wr(addr::nvic + 0x104, 1u << (38 - 32));
        EXPECT_EQ(t.nvic.next_exception(false).has_value(), c.preempts)
            << std::hex << int(c.running) << " then " << int(c.arriving);
        EXPECT_FALSE(t.nvic.next_exception(true)) << "PRIMASK holds everything";
        t.nvic.leave(16 + 54);
        EXPECT_EQ(t.nvic.next_exception(false), 16u + 38);
    }
}

TEST(Nvic, PriorityKeepsUpperFourBitsAndGroupingNeedsTheKey)
{
    f302_board t;
    t.wr(addr::nvic + 0x300 + 54, 0x9F, 1);
    EXPECT_EQ(t.rd(addr::nvic + 0x300 + 54, 1), 0x90u);
    EXPECT_EQ(t.rd(addr::nvic + 0x334), 0x00900000u);  // byte 2 of the word holding IRQ 52-55
    t.wr(AIRCR, 0x00000500);  // no VECTKEY: ignored
    EXPECT_EQ(t.rd(AIRCR), 0xFA050000u);
    EXPECT_FALSE(t.warnings.empty());
    t.wr(AIRCR, 0x05FA0500);
    EXPECT_EQ(t.rd(AIRCR), 0xFA050500u);
    t.wr(SHPR3, 0xF0u << 24);
    EXPECT_EQ(t.nvic.priority(exc_systick), 0xF0u);
}

TEST(Nvic, ShortPulseWhileMaskedIsTakenOnce)
{
    f302_board t;
    t.wr(addr::nvic + 0x004, 1u << (54 - 32));
    t.b.set_irq(54, true);
    t.b.set_irq(54, false);  // the handler's flag cleared before unmasking
    EXPECT_FALSE(t.nvic.next_exception(true));
    ASSERT_EQ(t.nvic.next_exception(false), 16u + 54);
    t.nvic.enter(16 + 54);
    t.nvic.leave(16 + 54);
    EXPECT_FALSE(t.nvic.next_exception(false));
}

TEST(Nvic, LevelStillAssertedPendsAgainAfterReturn)
{
    f302_board t;
    t.wr(addr::nvic + 0x004, 1u << (54 - 32));
    t.b.set_irq(54, true);
    t.nvic.enter(16 + 54);
    EXPECT_FALSE(t.nvic.next_exception(false));
    EXPECT_TRUE(t.rd(addr::nvic + 0x204) & (1u << (54 - 32)));  // IABR
    t.nvic.leave(16 + 54);
    EXPECT_EQ(t.nvic.next_exception(false), 16u + 54);
    t.wr(addr::nvic + 0x184, 1u << (54 - 32));  // ICPR cannot clear an asserted level
    EXPECT_EQ(t.nvic.next_exception(false), 16u + 54);
    t.b.set_irq(54, false);
    t.wr(addr::nvic + 0x184, 1u << (54 - 32));
    EXPECT_FALSE(t.nvic.next_exception(false));
}

TEST(Nvic, DisabledInterruptStaysPendingAndStirPends)
{
    f302_board t;
    t.wr(addr::stir, 18);
    EXPECT_TRUE(t.rd(addr::nvic + 0x100) & (1u << 18));
    EXPECT_FALSE(t.nvic.next_exception(false));
    t.wr(addr::nvic + 0x000, 1u << 18);
    EXPECT_EQ(t.nvic.next_exception(false), 16u + 18);
    EXPECT_EQ((t.rd(ICSR) >> 12) & 0x1FFu, 16u + 18);  // VECTPENDING
    t.wr(addr::nvic + 0x080, 1u << 18);
    EXPECT_EQ(t.rd(addr::nvic + 0x000), 0u);
}

TEST(Scb, ResetValuesAndFpuAccess)
{
    f302_board t;
    EXPECT_EQ(t.rd(addr::scb), 0x410FC241u);
    EXPECT_EQ(t.rd(addr::scb + 0x14), 0x200u);  // CCR: STKALIGN
    EXPECT_FALSE(t.scb.fpu_enabled());
    t.set(addr::scb + 0x88, 0x00F00000);
    EXPECT_TRUE(t.scb.fpu_enabled());
    t.wr(addr::scb + 0x08, 0x08000000);
    EXPECT_EQ(t.scb.vtor(), 0x08000000u);
}

// A fault the core raises shows in CFSR (and HFSR once escalated) until
// software writes 1 to its bit; SHCSR shows the UsageFault active.
TEST(Scb, FaultStatusAsTheCoreRaisesIt)
{
    f302_board t;
    constexpr std::uint32_t SHCSR = addr::scb + 0x24, CFSR = addr::scb + 0x28, HFSR = addr::scb + 0x2C;
    EXPECT_EQ(t.nvic.fault(core_fault::divide_by_zero, false, false), 3u) << "UsageFault disabled: HardFault";
    EXPECT_EQ(t.rd(CFSR), 1u << 25);
    EXPECT_EQ(t.rd(HFSR), 1u << 30);
    t.wr(SHCSR, 1u << 18);
    EXPECT_EQ(t.nvic.fault(core_fault::unaligned, false, false), 6u);
    EXPECT_EQ(t.nvic.fault(core_fault::unaligned, true, false), 3u) << "PRIMASK: it cannot pre-empt";
    EXPECT_EQ(t.nvic.fault(core_fault::unaligned, false, true), std::nullopt) << "FAULTMASK: lockup";
    t.nvic.enter(6);
    EXPECT_EQ(t.rd(SHCSR), (1u << 18) | (1u << 3)) << "USGFAULTENA and USGFAULTACT";
    t.wr(CFSR, 1u << 24);
    EXPECT_EQ(t.rd(CFSR), 1u << 25) << "a written 1 clears only its bit";
    t.wr(HFSR, 1u << 30);
    EXPECT_EQ(t.rd(HFSR), 0u);
    t.wr(addr::scb + 0x2A, 0x200, 2);  // UFSR by halfword: DIVBYZERO
    EXPECT_EQ(t.rd(CFSR), 0u);
}

// ARMv6-M: CCR is fixed, AIRCR has no PRIGROUP, and there are no fault registers.
TEST(Scb, Armv6mHasNoFaultRegisters)
{
    board b("stm32f030r8", {});
    const core_profile& core = find_chip("stm32f030r8")->core;
    auto& nvic = b.add_model<cortex_nvic>(b, core);
    auto& scb = b.add_model<cortex_scb>(b, nvic, core);
    b.bus().map(addr::scb, 0x90, scb);
    EXPECT_EQ(b.bus().read(addr::scb + 0x14, 4), 0x208u) << "CCR: UNALIGN_TRP and STKALIGN";
    b.bus().write(addr::scb + 0x14, 0, 4);
    EXPECT_EQ(b.bus().read(addr::scb + 0x14, 4), 0x208u);
    EXPECT_THROW(b.bus().write(addr::scb + 0x0C, 0x05FA0300u, 4), bus_error) << "PRIGROUP";
    for (std::uint32_t offset : {0x18u, 0x24u, 0x28u, 0x2Cu})
        EXPECT_THROW(b.bus().read(addr::scb + offset, 4), bus_error) << offset;
    EXPECT_EQ(nvic.fault(core_fault::unaligned, true, false), 3u) << "HardFault above PRIMASK";
    nvic.enter(3);
    EXPECT_EQ(nvic.fault(core_fault::unaligned, false, false), std::nullopt) << "in HardFault: lockup";
}

// A debugger's read answers what the core would read, and leaves the flag
// for the core: the delay loop must still see its COUNTFLAG.
TEST(SysTick, DebuggerPeekShowsCountFlagWithoutClearingIt)
{
    at_72mhz t;
    t.wr(LOAD, 99);
    t.wr(VAL, 0);
    t.wr(CTRL, ENABLE);
    t.run(us(50));
    EXPECT_EQ(t.b.bus().peek(CTRL, 4) & COUNTFLAG, COUNTFLAG) << "wrapped since enabled";
    EXPECT_EQ(t.b.bus().peek(CTRL + 2, 1) & 1, 1u) << "the byte holding it";
    EXPECT_EQ(t.rd(CTRL) & COUNTFLAG, COUNTFLAG) << "still set for the core";
    EXPECT_EQ(t.b.bus().peek(CTRL, 4) & COUNTFLAG, 0u) << "the core's read cleared it";
    EXPECT_EQ(t.b.bus().peek(VAL, 4), t.rd(VAL));
}
