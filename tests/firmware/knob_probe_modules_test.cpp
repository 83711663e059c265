// The modules of knob-probe run under the virtual board: its start-up, the
// decoder's transitions and reads, the equal-phase counter and edge
// functions, the switch recogniser's timing and click stage, the 1 ms tick
// with its 10 ms flag, and the report task's lines.
#include "Config.h"
#include "Rotary.h"
#include "delay.h"
#include "stm32f30x.h"

#include "vboard/chips.h"
#include "vboard/cpu.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The program's main (renamed in the host build)
int vb_firmware_main();

using namespace vboard;
using vboard::test::run_firmware;

namespace {

// The chip with the encoder's three lines driven by the test: a closed
// contact pulls its line low, an open one leaves it to the pull-up.
struct knob_board {
    knob_board() { build_chip(b); }
    void contact(const char* pin, bool closed) { b.pin_at(pin).drive_external("test", closed ? drive::low : drive::none); }
    // Phase state of the decoder's table: 0 (A, B) = 00, 1 = 01, 2 = 11, 3 = 10
    void phases(int state)
    {
        contact("PB4", !(state == 2 || state == 3));
        contact("PB5", !(state == 1 || state == 2));
    }
    void levels(bool a, bool b_level)
    {
        contact("PB4", !a);
        contact("PB5", !b_level);
    }
    void pressed(bool on) { contact("PB10", on); }
    board b{"stm32f302r8", {}};
};

// PB4, PB5 and PB10 as knob-probe's port_init leaves them
void port_setup()
{
    GPIO_InitTypeDef tGPIO;
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOB, ENABLE);
    tGPIO.GPIO_Pin = GPIO_Pin_4 | GPIO_Pin_5 | GPIO_Pin_10;
    tGPIO.GPIO_Mode = GPIO_Mode_IN;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOB, &tGPIO);
}

}  // namespace

// Group 2 chosen before timer6_init sets TIM6's priority: byte 0x90
TEST(StartUp, TransmitterOnlyAndTheTickAtPriority0x90)
{
    vboard::test::check_start_up("knob-probe", system_init);
}

// ---------------------------------------------------------------- decoder

TEST(Decoder, SixteenTransitions)
{
    // Change of cEncodeDelta by last accepted state (rows) and new state;
    // x: a jump by two, neither counted nor remembered
    constexpr int x = 9;
    constexpr int table[4][4] = {{0, +1, x, -1}, {-1, 0, +1, x}, {x, -1, 0, +1}, {+1, x, -1, 0}};
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        for (int last = 0; last < 4; ++last) {
            for (int next = 0; next < 4; ++next) {
                SCOPED_TRACE(std::to_string(last) + " -> " + std::to_string(next));
                rotary_t tRot{5, static_cast<int8_t>(last)};
                t.phases(next);
                rotary_detect(&tRot);
                const int change = table[last][next] == x ? 0 : table[last][next];
                EXPECT_EQ(tRot.cEncodeDelta, 5 + change);
                EXPECT_EQ(tRot.cLast, change != 0 ? next : last);
            }
        }
    });
}

TEST(Decoder, SampleSequences)
{
    const struct {
        const char* name;
        int8_t delta0, last0;
        std::vector<int> samples;
        std::vector<int> deltas;  // after each sample
    } cases[] = {
        {"full cycle up", 0, 0, {1, 2, 3, 0}, {1, 2, 3, 4}},
        {"full cycle down", 0, 0, {3, 2, 1, 0}, {-1, -2, -3, -4}},
        {"reversal cancels, as a bouncing line does", 0, 0, {1, 0, 1, 0}, {1, 0, 1, 0}},
        {"a skipped state is judged against the old one", 0, 0, {2, 3, 0}, {0, -1, 0}},
        {"unchanged levels change nothing", 3, 1, {1, 1, 1}, {3, 3, 3}},
        {"wraps in eight bits", 127, 0, {1, 2}, {-128, -127}},
    };
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            rotary_t tRot{c.delta0, c.last0};
            std::vector<int> seen;
            for (int s : c.samples) {
                t.phases(s);
                rotary_detect(&tRot);
                seen.push_back(tRot.cEncodeDelta);
            }
            EXPECT_EQ(seen, c.deltas);
        }
    });
}

TEST(Decoder, InitTakesTheRestingStateAndNullIsIgnored)
{
    const struct {
        bool a, b;
        int8_t last;
    } cases[] = {{false, false, 0}, {false, true, 1}, {true, true, 2}, {true, false, 3}};
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        for (const auto& c : cases) {
            rotary_t tRot{42, 1};
            t.levels(c.a, c.b);
            rotary_encoder_init(&tRot);
            EXPECT_EQ(tRot.cLast, c.last) << c.a << c.b;
            EXPECT_EQ(tRot.cEncodeDelta, 0);
        }
        rotary_encoder_init(nullptr);
        rotary_detect(nullptr);
    });
}

TEST(Decoder, ReadsTakeWholeGroupsAndLeaveTheRemainder)
{
    const struct {
        int8_t val;
        int8_t r1, l1, r2, l2, r4, l4;  // result and what stays, for N = 1, 2, 4
    } rows[] = {
        {0, 0, 0, 0, 0, 0, 0},        {1, 1, 0, 0, 1, 0, 1},        {2, 2, 0, 1, 0, 0, 2},
        {5, 5, 0, 2, 1, 1, 1},        {-1, -1, 0, -1, 1, -1, 3},    {-2, -2, 0, -1, 0, -1, 2},
        {-3, -3, 0, -2, 1, -1, 1},    {-5, -5, 0, -3, 1, -2, 3},    {-128, -128, 0, -64, 0, -32, 0},
    };
    knob_board t;
    run_firmware(t.b, [&] {
        for (const auto& r : rows) {
            SCOPED_TRACE(static_cast<int>(r.val));
            const struct {
                int8_t (*read)(volatile int8_t*);
                int8_t result, left;
            } reads[] = {{rotary_read1, r.r1, r.l1}, {rotary_read2, r.r2, r.l2}, {rotary_read4, r.r4, r.l4}};
            for (const auto& rd : reads) {
                volatile int8_t cDelta = r.val;
                EXPECT_EQ(rd.read(&cDelta), rd.result);
                EXPECT_EQ(cDelta, rd.left);
            }
        }
        EXPECT_EQ(rotary_read1(nullptr), 0);
        EXPECT_EQ(rotary_read2(nullptr), 0);
        EXPECT_EQ(rotary_read4(nullptr), 0);
    });
}

TEST(Decoder, ReadsNeverLoseAStep)
{
    // Steps added between reads: every result plus the last remainder adds
    // up to the steps taken, in both directions
    knob_board t;
    run_firmware(t.b, [&] {
        const struct {
            int8_t (*read)(volatile int8_t*);
            int n;
        } reads[] = {{rotary_read2, 2}, {rotary_read4, 4}};
        for (const auto& rd : reads) {
            volatile int8_t cDelta = 0;
            int total = 0, taken = 0;
            const int adds[] = {1, 1, -1, -1, -1, 3, -5, 2, 2, -7, 1, 0, -1, 6};
            for (int a : adds) {
                cDelta = static_cast<int8_t>(cDelta + a);
                total += a;
                taken += rd.n * rd.read(&cDelta);
                EXPECT_EQ(taken + cDelta, total);
            }
        }
        // a single step back shows at once; the step forward that follows makes it whole
        volatile int8_t cDelta = -1;
        EXPECT_EQ(rotary_read2(&cDelta), -1);
        EXPECT_EQ(cDelta, 1);
        cDelta = static_cast<int8_t>(cDelta + 1);
        EXPECT_EQ(rotary_read2(&cDelta), 1);
        EXPECT_EQ(cDelta, 0);
    });
}

// The read-and-replace is masked and unmasks on exit, whatever the mask was:
// a tick that came due while masked runs as the read returns. A null pointer
// leaves the mask alone.
TEST(Decoder, ReadsUnmaskOnExitButNotForNull)
{
    knob_board t;
    run_firmware(t.b, [&] {
        __disable_irq();
        port_setup();
        t.phases(1);
        g_tRotary.cLast = 0;
        g_tRotary.cEncodeDelta = 0;
        // TIM6's update event pending with its interrupt enabled, the timer stopped
        RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM6, ENABLE);
        TIM_TimeBaseInitTypeDef tTIM;
        tTIM.TIM_Period = 9;
        tTIM.TIM_Prescaler = 7199;
        tTIM.TIM_ClockDivision = TIM_CKD_DIV1;
        tTIM.TIM_CounterMode = TIM_CounterMode_Up;
        TIM_TimeBaseInit(TIM6, &tTIM);
        TIM_ITConfig(TIM6, TIM_IT_Update, ENABLE);
        NVIC_InitTypeDef tNVIC{TIM6_DAC_IRQn, 2, 1, ENABLE};
        NVIC_Init(&tNVIC);

        EXPECT_EQ(rotary_read2(nullptr), 0);
        EXPECT_EQ(TIM6->SR & TIM_SR_UIF, TIM_SR_UIF) << "still masked";
        EXPECT_EQ(g_tRotary.cEncodeDelta, 0);

        volatile int8_t cDelta = 4;
        EXPECT_EQ(rotary_read2(&cDelta), 2);
        EXPECT_EQ(g_tRotary.cEncodeDelta, 1) << "the handler's sample ran as the read unmasked";
        EXPECT_EQ(TIM6->SR & TIM_SR_UIF, 0u);
    });
}

// ---------------------------------------------------------------- equal-phase counter and edges

TEST(EqualPhaseCounter, CountsEqualPhasesBetweenZeroAndTheMaximum)
{
    static_assert(ROTARY_COUNT_MAX == 100);
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        auto calls = [](int n) {
            uint8_t ch = 0;
            for (int i = 0; i < n; ++i)
                ch = rotary_counter();
            return static_cast<int>(ch);
        };
        t.phases(1);  // phases differ
        calls(ROTARY_COUNT_MAX + 1);
        EXPECT_EQ(calls(1), 0) << "never below 0";
        t.phases(0);  // both low
        EXPECT_EQ(calls(1), 1);
        EXPECT_EQ(calls(ROTARY_COUNT_MAX - 1), 100);
        t.phases(2);  // both high
        EXPECT_EQ(calls(1), 100) << "saturates";
        t.phases(3);
        EXPECT_EQ(calls(1), 99);
        EXPECT_EQ(calls(ROTARY_COUNT_MAX - 1), 0);
        EXPECT_EQ(calls(1), 0);
    });
}

TEST(EdgeFunctions, StepTheCounterAndWrapInEightBits)
{
    const struct {
        const char* name;
        void (*fn)(uint8_t*);
        bool a, b;
        uint8_t before, after;
    } cases[] = {
        {"sia both high", rotary_detect_sia, true, true, 0, 1},
        {"sia A low", rotary_detect_sia, false, true, 0, 255},
        {"sia B low", rotary_detect_sia, true, false, 7, 6},
        {"sia wraps up", rotary_detect_sia, true, true, 255, 0},
        {"sib both high", rotary_detect_sib, true, true, 0, 255},
        {"sib A low", rotary_detect_sib, false, true, 255, 0},
        {"sib both low", rotary_detect_sib, false, false, 7, 8},
    };
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        for (const auto& c : cases) {
            t.levels(c.a, c.b);
            uint8_t ch = c.before;
            c.fn(&ch);
            EXPECT_EQ(ch, c.after) << c.name;
        }
        rotary_detect_sia(nullptr);
        rotary_detect_sib(nullptr);
    });
}

TEST(EdgeFunctions, AgreeWithTheDecoderOnEveryRisingEdge)
{
    // A rising edge of a phase, the other phase held: the edge function moves
    // the counter the way the sampling decoder counts that transition
    const struct {
        const char* name;
        void (*fn)(uint8_t*);
        bool a0, b0, a1, b1;
    } edges[] = {
        {"A rises, B high", rotary_detect_sia, false, true, true, true},
        {"A rises, B low", rotary_detect_sia, false, false, true, false},
        {"B rises, A high", rotary_detect_sib, true, false, true, true},
        {"B rises, A low", rotary_detect_sib, false, false, false, true},
    };
    knob_board t;
    run_firmware(t.b, [&] {
        port_setup();
        for (const auto& e : edges) {
            rotary_t tRot{0, 0};
            t.levels(e.a0, e.b0);
            rotary_encoder_init(&tRot);
            t.levels(e.a1, e.b1);
            rotary_detect(&tRot);
            uint8_t ch = 100;
            e.fn(&ch);
            EXPECT_EQ(static_cast<int>(ch) - 100, tRot.cEncodeDelta) << e.name;
        }
    });
}

// ---------------------------------------------------------------- switch recogniser

namespace {

// One call per sample: 'P' pressed, '.' released; the events with their
// 1-based sample numbers. Both stages are brought to rest first.
std::vector<std::pair<int, int>> run_switch(knob_board& t, const std::string& script, uint8_t (*stage)())
{
    std::vector<std::pair<int, int>> events;
    run_firmware(t.b, [&] {
        port_setup();
        t.pressed(false);
        for (int i = 0; i < 30; ++i)
            rotary_sw_read();
        for (std::size_t i = 0; i < script.size(); ++i) {
            t.pressed(script[i] == 'P');
            if (const uint8_t ev = stage(); ev != SW_NULL)
                events.emplace_back(static_cast<int>(i) + 1, ev);
        }
    });
    return events;
}

std::string held(int n) { return std::string(static_cast<std::size_t>(n), 'P'); }
std::string idle(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

using events = std::vector<std::pair<int, int>>;

}  // namespace

TEST(SwitchRecogniser, ScanStageTiming)
{
    const struct {
        int pressed;
        events expect;
    } cases[] = {
        {1, {}},                                   // one pressed sample is ignored
        {2, {{3, SW_SHORT_USER}}},                 // a short press ends at its release
        {51, {{52, SW_SHORT_USER}}},
        {52, {}},                                  // the release meets the long-press state
        {53, {{53, SW_LONG_USER}}},                // and nothing on release
        {63, {{53, SW_LONG_USER}, {63, SW_REPEAT_USER}}},
        {100, {{53, SW_LONG_USER}, {63, SW_REPEAT_USER}, {73, SW_REPEAT_USER}, {83, SW_REPEAT_USER},
               {93, SW_REPEAT_USER}}},
    };
    for (const auto& c : cases) {
        knob_board t;
        EXPECT_EQ(run_switch(t, held(c.pressed) + idle(5), rotary_sw_scan), c.expect) << c.pressed << " pressed";
    }
}

TEST(SwitchRecogniser, ClickStage)
{
    // s = 3: the release of a two-sample press
    const struct {
        const char* name;
        std::string script;
        events expect;
    } cases[] = {
        {"single click 25 calls after the release", "PP." + idle(30), {{28, SW_S_CLICK_USER}}},
        {"one pressed sample is nothing", "P." + idle(30), {}},
        {"second release at s+25: double click", "PP." + idle(22) + "PP." + idle(30), {{28, SW_D_CLICK_USER}}},
        {"second release at s+26: two single clicks", "PP." + idle(23) + "PP." + idle(30),
         {{28, SW_S_CLICK_USER}, {54, SW_S_CLICK_USER}}},
        {"three quick presses: a double, then a single", "PP.PP.PP." + idle(30),
         {{6, SW_D_CLICK_USER}, {34, SW_S_CLICK_USER}}},
        {"a released sample while held is a release: bounce makes a double click", "PPPPP.PPPP." + idle(30),
         {{11, SW_D_CLICK_USER}}},
        {"click, then a long press", "PP." + idle(5) + held(60) + idle(3),
         {{28, SW_S_CLICK_USER}, {61, SW_LONG_USER}}},
        {"long press and repeat pass straight through", held(63) + idle(30),
         {{53, SW_LONG_USER}, {63, SW_REPEAT_USER}}},
    };
    for (const auto& c : cases) {
        knob_board t;
        EXPECT_EQ(run_switch(t, c.script, rotary_sw_read), c.expect) << c.name;
    }
}

// ---------------------------------------------------------------- 1 ms tick and 10 ms flag

namespace {

// Waits in 1 us steps until the handler raises the flag; returns the time.
time_ps wait_flag(board& b)
{
    while (!g_bFlag)
        delay_us(1);
    return b.now();
}

// The program's start-up, then the first mark; the handler's count is 0 then.
// The flag may still be raised from an earlier run in this process.
time_ps start_ticking(board& b)
{
    system_init();
    g_bFlag = false;
    const time_ps t = wait_flag(b);
    g_bFlag = false;
    return t;
}

}  // namespace

TEST(Tick, FlagEveryTenthMillisecond)
{
    knob_board t;
    run_firmware(t.b, [&] {
        const time_ps t0 = start_ticking(t.b);
        for (std::uint64_t i = 1; i <= 100; ++i) {
            const time_ps at = wait_flag(t.b) - t0;
            g_bFlag = false;
            EXPECT_GE(at + us(2), ms(10) * i);
            EXPECT_LE(at, ms(10) * i + us(2));
        }
    });
}

TEST(Tick, FirstTickAtTheUnmaskAndTheFlagNineTicksLater)
{
    knob_board t;
    run_firmware(t.b, [&] {
        start_ticking(t.b);
        system_init();
        const time_ps unmasked = t.b.now();
        EXPECT_EQ(TIM6->SR & TIM_SR_UIF, 0u) << "the update event of the set-up was taken at once";
        g_bFlag = false;
        const time_ps first = wait_flag(t.b) - unmasked;
        // nine ticks after the update event, which came a little before the unmask
        EXPECT_LE(first, ms(9));
        EXPECT_GT(first, ms(9) - us(50));
    });
}

TEST(Tick, HeldUpLoopMergesMarksAndTheNextStaysOnTheGrid)
{
    knob_board t;
    run_firmware(t.b, [&] {
        const time_ps t0 = start_ticking(t.b);
        delay_ms(35);  // three marks pass
        EXPECT_TRUE(g_bFlag);
        g_bFlag = false;
        const time_ps next = wait_flag(t.b) - t0;
        EXPECT_GE(next + us(2), ms(40)) << "5 ms after the hold-up";
        EXPECT_LE(next, ms(40) + us(2));
    });
}

TEST(Tick, HandlerWithoutTheUpdateFlagChangesNothing)
{
    knob_board t;
    run_firmware(t.b, [&] {
        const time_ps t0 = start_ticking(t.b);
        const rotary_t before{g_tRotary.cEncodeDelta, g_tRotary.cLast};
        t.phases((before.cLast + 1) % 4);  // a step a real tick would count
        for (int i = 0; i < 12; ++i)
            TIM6_DAC_IRQHandler();
        EXPECT_EQ(g_tRotary.cEncodeDelta, before.cEncodeDelta);
        EXPECT_EQ(g_tRotary.cLast, before.cLast);
        EXPECT_FALSE(g_bFlag);
        const time_ps next = wait_flag(t.b) - t0;
        EXPECT_GE(next + us(2), ms(10)) << "no tick counted";
        EXPECT_EQ(g_tRotary.cEncodeDelta, before.cEncodeDelta + 1) << "the real ticks did";
    });
}

TEST(Tick, MaskedSectionHoldsTicksOffAndOneRunsAtTheUnmask)
{
    knob_board t;
    run_firmware(t.b, [&] {
        start_ticking(t.b);
        const int8_t cBefore = g_tRotary.cEncodeDelta;
        __disable_irq();
        t.phases((g_tRotary.cLast + 1) % 4);
        delay_ms(3);  // three updates pass, one stays pending
        EXPECT_EQ(g_tRotary.cEncodeDelta, cBefore);
        __enable_irq();
        EXPECT_EQ(g_tRotary.cEncodeDelta, cBefore + 1) << "taken as the mask lifts";
    });
}

// SysTick keeps counting while the handler runs, so a wait the tick breaks
// into ends no sooner than asked (a handler that waited itself would stop
// SysTick under it at the first tick), and late only by the handlers' time.
TEST(Tick, AWaitTheTickInterruptsStillLastsWhatWasAsked)
{
    constexpr std::uint32_t tim6_sr = 0x40001010;
    const struct {
        bool ms;
        std::uint32_t amount;
        time_ps asked;
    } waits[] = {{false, 1500, us(1500)}, {true, 10, ms(10)}, {true, 25, ms(25)}};
    knob_board t;
    run_firmware(t.b, [&] {
        start_ticking(t.b);
        for (const auto& w : waits) {
            int ticks = 0;
            t.b.bus().spy([&](const bus::access& a) { ticks += a.write && a.address == tim6_sr; });
            const time_ps start = t.b.now();
            if (w.ms)
                delay_ms(static_cast<uint16_t>(w.amount));
            else
                delay_us(w.amount);
            const time_ps took = t.b.now() - start;
            t.b.bus().spy({});
            EXPECT_GE(ticks, static_cast<int>(w.asked / ms(1))) << format_time(w.asked);
            EXPECT_GE(took, w.asked) << format_time(took);
            EXPECT_LE(took, w.asked + us(20)) << format_time(took);
        }
    });
}

// ---------------------------------------------------------------- report task

// The whole program: reading and scoring come before printing within a
// pass, so an event on a printing pass is already on that pass's line.
// Passes are counted from the one that prints the first line; each change
// of a contact falls half-way between two passes.
TEST(ReportTask, APrintingPassShowsItsOwnEvents)
{
    const struct {
        double pass;
        const char* pin;
        bool closed;
    } changes[] = {
        // click: pressed on passes 23 and 24, released on 25; the single
        // click comes 25 passes later, on the printing pass 50
        {22.5, "PB10", true}, {24.5, "PB10", false},
        // double click: the second release on pass 100, 25 after the first
        {72.5, "PB10", true}, {74.5, "PB10", false}, {97.5, "PB10", true}, {99.5, "PB10", false},
        // two steps up, (A, B) = 11 -> 10 -> 00: the second on pass 150
        {148.5, "PB5", true}, {149.5, "PB4", true},
    };
    const std::vector<std::string> lines = {
        "Rot:0      SW:0", "Rot:0      SW:0", "Rot:0      SW:1", "Rot:0      SW:1",
        "Rot:0      SW:4", "Rot:0      SW:4", "Rot:1      SW:4",
    };
    constexpr std::uint32_t usart2_tdr = 0x40004428;
    knob_board t;
    std::string console;
    run_firmware(
        t.b,
        [&] {
            // the switch recogniser at rest, whatever earlier tests left
            port_setup();
            for (int i = 0; i < 30; ++i)
                rotary_sw_read();
            t.b.bus().spy([&](const bus::access& a) {
                if (!a.write || a.address != usart2_tdr)
                    return;
                if (console.empty()) {
                    for (const auto& c : changes)
                        t.b.sched().at(t.b.now() + static_cast<time_ps>(c.pass * static_cast<double>(ms(10))),
                                       [&t, &c] { t.contact(c.pin, c.closed); });
                }
                console += static_cast<char>(a.value);
            });
            vb_firmware_main();
        },
        ms(250) + 151 * ms(10));
    t.b.bus().spy({});
    std::string expect;
    for (const auto& l : lines)
        expect += "\r\n" + l + "\r\n";
    EXPECT_EQ(console.substr(0, expect.size()), expect);
}
