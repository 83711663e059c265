// TIM2 measuring a period: PA1 in AF1 into TI2, CC2 direct on rising edges,
// CC1 indirect on falling ones, slave reset on TI2FP2, as tint-probe sets it
// up. Periods against hand-computed counts, flags, and what it refuses.
#include "f302_board.h"
#include "models/stm32_gp_timer.h"
#include "vboard/bus.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t tim2 = 0x40000000;
constexpr std::uint32_t CR1 = tim2 + 0x00, CR2 = tim2 + 0x04, SMCR = tim2 + 0x08, DIER = tim2 + 0x0C,
                        SR = tim2 + 0x10, CCMR1 = tim2 + 0x18, CCER = tim2 + 0x20, CNT = tim2 + 0x24,
                        CCR1 = tim2 + 0x34, CCR2 = tim2 + 0x38;
constexpr std::uint32_t CC2IE = 4;
constexpr std::uint32_t UIF = 1, CC1IF = 2, CC2IF = 4, TIF = 0x40, CC1OF = 0x200, CC2OF = 0x400;
constexpr unsigned tim2_irq = 28;

struct tim2_board : f302_board {
    explicit tim2_board(board_options options = {}) : f302_board(options), tim(b.block<stm32_gp_timer>("TIM2"))
    {
        clock_setup_72mhz();
        set(addr::rcc_apb1enr, 1u << 0);
        set(addr::rcc_ahbenr, 1u << 17);
    }
    // timer2_init's writes, register by register
    void capture_setup(std::uint32_t cr1 = 0)
    {
        wr(CCER, 0);
        wr(CCMR1, 0x0100);
        wr(CCER, 0x0010);
        wr(CCER, 0x0010);
        wr(CCMR1, 0x0102);
        wr(CCER, 0x0013);
        wr(SMCR, 0x60);
        wr(SMCR, 0x64);
        wr(SMCR, 0xE4);
        wr(CR1, cr1 | 1);
    }
    void pa1_to_tim2()
    {
        wr(addr::gpioa + 0x00, (rd(addr::gpioa) & ~(3u << 2)) | (2u << 2));
        wr(addr::gpioa + 0x20, (rd(addr::gpioa + 0x20) & ~(0xFu << 4)) | (1u << 4));
    }
    void level(bool high) { b.pin_at("PA1").drive_external("generator", high ? drive::high : drive::low); }
    // n periods of high then low, from now
    void square(time_ps high, time_ps low, int n)
    {
        for (int i = 0; i < n; ++i) {
            level(true);
            run(high);
            level(false);
            run(low);
        }
    }
    stm32_gp_timer& tim;
};

}  // namespace

TEST(Tim2, CapturesThePeriodInCcr2AndTheHighTimeInCcr1)
{
    const std::uint64_t wrap = 1ull << 32;
    const struct {
        const char* name;
        bool hse;
        time_ps high, low;
        std::uint32_t ccr2, ccr1;
    } cases[] = {
        {"100 kHz at 72 MHz", true, us(5), us(5), 720, 360},
        {"50 kHz, 25 % high", true, us(5), us(15), 1440, 360},
        {"1 Hz", true, ms(500), ms(500), 72'000'000, 36'000'000},
        {"without the HSE the timer counts at 8 MHz", false, us(5), us(5), 80, 40},
        // 60 s is 4320000000 counts, past the 32-bit wrap at 59.65 s
        {"longer than the counter's wrap", true, sec(30), sec(30),
         static_cast<std::uint32_t>(60ull * 72'000'000 % wrap), 30u * 72'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tim2_board t(board_options{c.hse});
        t.capture_setup();
        t.pa1_to_tim2();
        t.level(false);
        EXPECT_EQ(t.rd(CCR2), 0u) << "nothing captured yet";
        EXPECT_EQ(t.rd(CCR1), 0u);
        t.square(c.high, c.low, 1);  // the first rising edge only restarts the counter
        for (int i = 0; i < 3; ++i) {
            t.square(c.high, c.low, 1);
            EXPECT_EQ(t.rd(CCR2), c.ccr2) << "period " << i;
            EXPECT_EQ(t.rd(CCR1), c.ccr1) << "period " << i;
        }
    }
}

TEST(Tim2, CaptureOvercaptureTriggerAndUpdateFlags)
{
    tim2_board t;
    t.capture_setup();
    t.pa1_to_tim2();
    t.level(false);
    t.wr(DIER, CC2IE);
    EXPECT_EQ(t.rd(SR), 0u);
    EXPECT_FALSE(t.b.irq_line(tim2_irq));

    t.level(true);  // rising: CC2 captures, the trigger restarts the counter (UIF, as URS is 0)
    EXPECT_EQ(t.rd(SR), CC2IF | TIF | UIF);
    EXPECT_TRUE(t.b.irq_line(tim2_irq)) << "CC2IF with CC2IE";
    t.run(us(3));
    t.level(false);  // falling: CC1
    EXPECT_EQ(t.rd(SR), CC2IF | CC1IF | TIF | UIF);
    EXPECT_EQ(t.rd(CCR1), 216u) << "3 us after the restart";
    EXPECT_EQ(t.rd(SR) & CC1IF, 0u) << "reading CCR1 clears CC1IF";

    t.run(us(3));
    t.level(true);  // a second capture before CCR2 was read: overcapture
    EXPECT_EQ(t.rd(SR) & (CC2IF | CC2OF), CC2IF | CC2OF);
    EXPECT_EQ(t.rd(CCR2), 432u);
    EXPECT_EQ(t.rd(SR) & (CC2IF | CC2OF), CC2OF) << "the read clears CC2IF, not CC2OF";
    EXPECT_FALSE(t.b.irq_line(tim2_irq));

    t.wr(SR, ~CC2OF & 0x1E5Fu);  // rc_w0: the others written 1 stay
    EXPECT_EQ(t.rd(SR), TIF | UIF);
    t.wr(SR, 0);
    EXPECT_EQ(t.rd(SR), 0u);

    // URS: the slave reset no longer raises UIF; TIF still rises
    tim2_board u;
    u.capture_setup(1u << 2);
    u.pa1_to_tim2();
    u.level(false);
    u.level(true);
    EXPECT_EQ(u.rd(SR), CC2IF | TIF);
}

TEST(Tim2, AnInputThatStopsLeavesTheLastPeriodAndTheCounterRunsOnAndWraps)
{
    tim2_board t;
    t.capture_setup();
    t.pa1_to_tim2();
    t.level(false);
    t.square(us(10), us(10), 3);
    ASSERT_EQ(t.rd(CCR2), 1440u);
    t.wr(SR, 0);
    t.run(sec(60));  // nothing on PA1 for a minute
    EXPECT_EQ(t.rd(CCR2), 1440u);
    EXPECT_EQ(t.rd(CCR1), 720u);
    EXPECT_EQ(t.rd(SR), UIF) << "the counter wrapped at 2^32 counts, 59.65 s";
    const std::uint64_t counted = 1440 + 60ull * 72'000'000;  // 20 us and a minute since the last rising edge
    EXPECT_EQ(t.rd(CNT), static_cast<std::uint32_t>(counted % (1ull << 32)));
}

TEST(Tim2, SeesPa1OnlyInItsAlternateFunction)
{
    tim2_board t;
    t.capture_setup();
    t.level(false);
    t.square(us(5), us(5), 3);  // PA1 still an input
    EXPECT_EQ(t.rd(CCR2), 0u);
    EXPECT_EQ(t.rd(SR), 0u);
    // in AF7 (not TIM2's) it sees nothing either
    t.wr(addr::gpioa + 0x00, (t.rd(addr::gpioa) & ~(3u << 2)) | (2u << 2));
    t.wr(addr::gpioa + 0x20, 7u << 4);
    t.square(us(5), us(5), 3);
    EXPECT_EQ(t.rd(CCR2), 0u);
    t.pa1_to_tim2();
    t.square(us(5), us(5), 2);
    EXPECT_EQ(t.rd(CCR2), 720u);
    // the clock gate off: edges are not seen, the registers read 0
    t.clear(addr::rcc_apb1enr, 1u);
    t.square(us(10), us(10), 2);
    t.set(addr::rcc_apb1enr, 1u);
    EXPECT_EQ(t.rd(CCR2), 720u);
}

TEST(Tim2, ModesNotModelledStopTheRunNamingTheRegister)
{
    const struct {
        const char* name;
        bool set_up;  // after timer2_init's writes, or from reset
        std::uint32_t address, value;
        const char* fragment;
    } cases[] = {
        {"gated slave mode", true, SMCR, 0x65, "TIM2_SMCR (0x40000008): slave mode"},
        {"reset on TI1FP1", true, SMCR, 0x54, "only TI2FP2"},
        {"SMS bit 3", true, SMCR, 0x10060, "slave mode"},
        {"an input filter", true, CCMR1, 0x3102, "IC2F"},
        {"a capture prescaler", true, CCMR1, 0x0502, "IC2PSC"},
        {"CC2S changed while CC2E is set", true, CCMR1, 0x0202, "only while channel 2 is off"},
        {"channel 1 on TI1", false, CCMR1, 0x0101, "TI1"},
        {"channel 1 as output compare", false, CCMR1, 0x0060, "output compare"},
        {"capture from TRC", false, CCMR1, 0x0300, "TRC"},
        {"enabling an output channel", false, CCER, 0x0001, "output compare"},
        {"reserved polarity", true, CCER, 0x0093, "reserved"},
        {"down-counting", true, CR1, 0x11, "TIM2_CR1 (0x40000000)"},
        {"TRGO", true, CR2, 0x20, "TIM2_CR2"},
        {"writing a capture register", true, CCR2, 5, "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tim2_board t;
        if (c.set_up)
            t.capture_setup();
        try {
            t.wr(c.address, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const bus_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    tim2_board t;
    EXPECT_THROW(t.rd(tim2 + 0x3C), bus_error) << "CCR3 is not modelled";
}
