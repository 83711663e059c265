// ADC1: the regulator sequence, calibration and ready times, conversions
// paced by the ADC clock and the sample time, the transfer function, and
// overrun in both modes.
#include "f302_board.h"
#include "parts/analog_module.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t ISR = addr::adc1 + 0x00, IER = addr::adc1 + 0x04, CR = addr::adc1 + 0x08,
                        CFGR = addr::adc1 + 0x0C, SMPR1 = addr::adc1 + 0x14, SQR1 = addr::adc1 + 0x30,
                        DR = addr::adc1 + 0x40, CALFACT = addr::adc1 + 0xB4, CCR = addr::adc12 + 0x08;
constexpr std::uint32_t ADRDY = 1, EOSMP = 2, EOC = 4, EOS = 8, OVR = 16;
constexpr std::uint32_t ADEN = 1, ADSTART = 4, ADVREGEN_ON = 1u << 28, ADCAL = 1u << 31;
constexpr std::uint32_t CONT = 1u << 13, OVRMOD = 1u << 12;
constexpr std::uint64_t adc_hz = 18'000'000;  // PLL 72 MHz / 4

time_ps adc_cycles(std::uint64_t half_cycles) { return cycles(half_cycles, 2 * adc_hz); }

// The ADC set-up of level-probe, step by step, on a 72 MHz board.
struct adc_board : f302_board {
    adc_board() : module(b.add_part<analog_module>(b))
    {
        clock_setup_72mhz();
        wr(addr::rcc_cfgr2, 0x12u << 4);
        set(addr::rcc_ahbenr, (1u << 28) | (1u << 17));
        wr(addr::gpioa + 0x00, 0xA8000000 | (3u << 8));  // PA4 analog
    }
    void regulator_on()
    {
        wr(CR, 0);
        wr(CR, ADVREGEN_ON);
        run(us(15));
    }
    time_ps calibrate()
    {
        set(CR, ADCAL);
        const time_ps t0 = b.now();
        while (rd(CR) & ADCAL) {
            auto h = adc.poll_hint(0x08);
            if (!h) return never;
            b.sched().advance_to(*h);
        }
        return b.now() - t0;
    }
    void configure(std::uint32_t cfgr, std::uint32_t smp5 = 4)
    {
        wr(CCR, 2u << 8);
        wr(CFGR, cfgr);
        wr(SQR1, 5u << 6);
        wr(SMPR1, smp5 << 15);
    }
    time_ps enable()
    {
        set(CR, ADEN);
        const time_ps t0 = b.now();
        while (!(rd(ISR) & ADRDY)) {
            auto h = adc.poll_hint(0x00);
            if (!h) return never;
            b.sched().advance_to(*h);
        }
        return b.now() - t0;
    }
    // Starts continuous conversions; returns the start time.
    time_ps start(std::uint32_t cfgr = CONT, std::uint32_t smp5 = 4)
    {
        regulator_on();
        calibrate();
        configure(cfgr, smp5);
        enable();
        set(CR, ADSTART);
        return b.now();
    }
    analog_module& module;
};

}  // namespace

TEST(Adc, TransferFunction)
{
    const struct {
        double volts;
        std::uint16_t code;
    } cases[] = {{0.0, 0},      {-0.2, 0},     {1.65, 2048},  {3.3, 4095},   {3.5, 4095},
                 {1.0, 1241},   {0.0008, 0},   {0.00081, 1}, {2.475, 3072}, {3.2991, 4094}};
    for (const auto& c : cases)
        EXPECT_EQ(adc_code(c.volts), c.code) << c.volts;

    // And through a real conversion of PA4.
    for (double v : {0.0, 1.65, 3.3}) {
        adc_board t;
        t.module.set_voltage(v);
        t.start();
        t.run(us(5));
        EXPECT_EQ(t.rd(DR), adc_code(v)) << v;
    }
}

TEST(Adc, CalibrationAndReadyTakeTheirCycles)
{
    adc_board t;
    EXPECT_EQ(t.rd(CR), 0x20000000u);
    t.regulator_on();
    EXPECT_EQ(t.calibrate(), cycles(112, adc_hz));
    EXPECT_EQ(t.rd(CALFACT) & 0x7Fu, t.adc.timing().calibration_factor);
    t.configure(CONT);
    EXPECT_EQ(t.enable(), cycles(14, adc_hz));
    EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
}

TEST(Adc, RegulatorMustPassThroughTheIntermediateState)
{
    adc_board t;
    t.wr(CR, ADVREGEN_ON);  // 10 -> 01 directly
    EXPECT_EQ(t.rd(CR) & (3u << 28), 2u << 28);
    ASSERT_FALSE(t.warnings.empty());
    EXPECT_NE(t.warnings[0].find("ADVREGEN"), std::string::npos);
    t.set(CR, ADCAL);
    EXPECT_FALSE(t.rd(CR) & ADCAL) << "no calibration without the regulator";
    EXPECT_THROW(t.wr(CR, 3u << 28), bus_error);
}

TEST(Adc, CalibrationBeforeTheRegulatorSettlesIsReported)
{
    adc_board t;
    t.wr(CR, 0);
    t.wr(CR, ADVREGEN_ON);
    t.run(us(2));
    t.calibrate();
    ASSERT_FALSE(t.warnings.empty());
    EXPECT_NE(t.warnings[0].find("regulator"), std::string::npos);
}

TEST(Adc, ConversionsArePacedBySampleTimePlusTwelveAndAHalfCycles)
{
    const struct {
        std::uint32_t smp;
        std::uint64_t half_cycles;  // sample + 12.5 cycles, doubled
    } rows[] = {{0, 3 + 25}, {1, 5 + 25}, {4, 39 + 25}, {5, 123 + 25}, {7, 1203 + 25}};
    for (const auto& r : rows) {
        adc_board t;
        const time_ps t0 = t.start(CONT, r.smp);
        SCOPED_TRACE(r.smp);
        for (std::uint64_t k = 1; k <= 3; ++k) {
            const time_ps due = t0 + adc_cycles(k * r.half_cycles);
            // The first hint may be the end of sampling (EOSMP), never later than EOC.
            ASSERT_TRUE(t.adc.poll_hint(0x00).has_value());
            EXPECT_LE(*t.adc.poll_hint(0x00), due) << "conversion " << k;
            t.b.sched().advance_to(due - 1);
            EXPECT_FALSE(t.rd(ISR) & EOC);
            t.b.sched().advance_to(due);
            EXPECT_TRUE(t.rd(ISR) & EOC);
            t.rd(DR);
            EXPECT_FALSE(t.rd(ISR) & EOC) << "reading DR clears EOC";
        }
    }
}

TEST(Adc, UnreadResultIsKeptOrOverwrittenByOvrmod)
{
    const struct {
        std::uint32_t ovrmod;
        double later;
        std::uint16_t expect;
    } cases[] = {{0, 3.0, adc_code(1.0)}, {OVRMOD, 3.0, adc_code(3.0)}};
    for (const auto& c : cases) {
        adc_board t;
        t.module.set_voltage(1.0);
        t.start(CONT | c.ovrmod);
        t.run(us(2));
        ASSERT_TRUE(t.rd(ISR) & EOC);
        t.module.set_voltage(c.later);
        t.run(ms(500));  // the report loop's pause: thousands of conversions go by
        EXPECT_EQ(t.rd(ISR) & (EOC | EOS | EOSMP | OVR), EOC | EOS | EOSMP | OVR);
        EXPECT_EQ(t.rd(DR), c.expect) << c.ovrmod;
        // After the read the next conversion brings the present voltage.
        t.run(us(2));
        EXPECT_EQ(t.rd(DR), adc_code(c.later));
        t.wr(ISR, OVR);
        EXPECT_FALSE(t.rd(ISR) & OVR);
    }
}

TEST(Adc, ReadingsLikeTheDriverTakesThem)
{
    // One reading: poll EOC, read DR, pause 10 us; ten of them.
    adc_board t;
    t.module.set_voltage(1.65);
    t.start();
    t.run(sec(1));
    unsigned total = 0;
    for (int i = 0; i < 10; ++i) {
        unsigned polls = 0;
        while (!(t.rd(ISR) & EOC) && ++polls < 256)
            if (auto h = t.adc.poll_hint(0x00)) t.b.sched().advance_to(*h);
        EXPECT_LE(polls, 1u);
        total += t.rd(DR);
        t.run(us(10));
    }
    EXPECT_EQ(total / 10, 2048u);
}

TEST(Adc, NoConversionMeansNoHint)
{
    // An EOC that never rises must cost the driver all of its polls.
    adc_board t;
    t.regulator_on();
    t.calibrate();
    t.configure(CONT);
    t.enable();
    EXPECT_FALSE(t.adc.poll_hint(0x00).has_value());
    EXPECT_FALSE(t.rd(ISR) & EOC);
}

TEST(Adc, SingleModeStopsAfterTheSequence)
{
    adc_board t;
    t.module.set_voltage(2.0);
    const time_ps t0 = t.start(0);
    EXPECT_TRUE(t.rd(CR) & ADSTART);
    t.b.sched().advance_to(t0 + adc_cycles(64));
    EXPECT_FALSE(t.rd(CR) & ADSTART);
    EXPECT_EQ(t.rd(ISR) & (EOC | EOS), EOC | EOS);
    t.rd(DR);
    t.run(ms(1));
    EXPECT_FALSE(t.rd(ISR) & EOC);
}

TEST(Adc, InterruptLineFollowsFlagsAndEnables)
{
    adc_board t;
    t.start();
    t.wr(IER, EOC);
    t.run(us(2));
    EXPECT_TRUE(t.b.irq_line(18));
    t.rd(DR);
    EXPECT_FALSE(t.b.irq_line(18));
    t.run(us(2));
    EXPECT_TRUE(t.b.irq_line(18));
}

TEST(Adc, NoAdcClockMeansCalibrationNeverEnds)
{
    adc_board t;
    t.wr(addr::rcc_cfgr2, 0);  // ADC12PRES off, CKMODE asynchronous
    t.regulator_on();
    EXPECT_EQ(t.calibrate(), never);
    EXPECT_TRUE(t.rd(CR) & ADCAL);
    ASSERT_FALSE(t.warnings.empty());
    EXPECT_NE(t.warnings.back().find("ADC clock"), std::string::npos);
}

TEST(Adc, SynchronousClockModes)
{
    const struct {
        std::uint32_t ckmode;
        std::uint64_t hz;
    } rows[] = {{1, 72'000'000}, {2, 36'000'000}, {3, 18'000'000}};
    for (const auto& r : rows) {
        adc_board t;
        t.wr(addr::rcc_cfgr2, 0);
        t.wr(CCR, r.ckmode << 16);
        EXPECT_EQ(t.adc.adc_clock(), r.hz);
        t.regulator_on();
        EXPECT_EQ(t.calibrate(), cycles(112, r.hz));
    }
}

TEST(Adc, ChannelsWithoutAModelStopTheRun)
{
    for (std::uint32_t ch : {0u, 16u, 17u, 18u}) {
        adc_board t;
        t.regulator_on();
        t.calibrate();
        t.configure(CONT);
        t.wr(SQR1, ch << 6);
        t.enable();
        EXPECT_THROW(t.set(CR, ADSTART), bus_error) << ch;
    }
}

TEST(Adc, DebuggerPeekOfDrLeavesEoc)
{
    adc_board t;
    t.module.set_control("voltage", "1.65");
    t.start(CONT);
    t.run(us(20));
    ASSERT_TRUE(t.b.bus().peek(ISR, 4) & EOC);
    EXPECT_EQ(t.b.bus().peek(DR, 4), 2048u);
    EXPECT_EQ(t.b.bus().peek(DR, 2), 2048u);
    EXPECT_TRUE(t.rd(ISR) & EOC) << "a debugger's read of DR must not clear EOC";
    t.rd(DR);
    EXPECT_FALSE(t.b.bus().peek(ISR, 4) & EOC);
}
