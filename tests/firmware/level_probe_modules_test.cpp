// The board layer and library modules of level-probe, run under the virtual
// board: its start-up, delay factors and waits, the clock set-up in both
// columns and the external clock's wait, the console's baud divisor and its
// byte, the ADC set-up order on the ADC model, and the ADC driver against a
// scripted converter.
#include "ADC.h"
#include "Config.h"
#include "delay.h"
#include "stm32f30x.h"
#include "system_stm32f30x.h"

#include "models/cortex_m.h"
#include "models/stm32_gpio.h"
#include "models/registry.h"
#include "models/stm32f3_adc.h"
#include "models/stm32f3_flash.h"
#include "models/stm32f3_rcc.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"
#include "vboard/programs.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The program's fputc (renamed in the host build)
extern "C" int vb_firmware_fputc(int ch, FILE* f);

using namespace vboard;
using vboard::test::board_log;
using vboard::test::run_firmware;

namespace {

std::uint32_t reg(board& b, std::uint32_t address) { return b.bus().read(address, 4); }

constexpr std::uint32_t systick_ctrl = 0xE000E010, systick_load = 0xE000E014, systick_val = 0xE000E018;
constexpr std::uint32_t rcc_cr = 0x40021000, rcc_cfgr = 0x40021004, flash_acr = 0x40022000;
constexpr std::uint32_t usart2_brr = 0x4000440C, usart2_tdr = 0x40004428;

struct delay_case {
    const char* name;
    bool to_72mhz;            // SystemInit first (else the reset clock, HSI 8 MHz)
    bool ahb_div2;            // then HCLK halved to 36 MHz
    std::uint32_t init_hz;    // what delay_init is told
    bool ms;                  // delay_ms, else delay_us
    std::uint32_t amount;
    std::uint32_t load;       // last reload value written
    time_ps lasts;            // expected duration
};

class Delay : public ::testing::TestWithParam<delay_case> {};

}  // namespace

TEST_P(Delay, LoadsItsFactorAndLastsWhatWasAsked)
{
    const delay_case& c = GetParam();
    board b("stm32f302r8", {});
    build_chip(b);
    time_ps start = 0, end = 0;
    run_firmware(b, [&] {
        if (c.to_72mhz)
            SystemInit();
        if (c.ahb_div2)
            RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE) | RCC_CFGR_HPRE_DIV2;
        delay_init(c.init_hz);
        start = b.now();
        if (c.ms)
            delay_ms(static_cast<uint16_t>(c.amount));
        else
            delay_us(c.amount);
        end = b.now();
    });
    EXPECT_EQ(reg(b, systick_load), c.load);
    const time_ps took = end - start;
    // plus the call's own instructions: a few dozen core cycles for each
    // piece of at most 0xFFFFFF counts
    const std::uint64_t hz = b.clock("HCLK");
    const std::uint64_t pieces = 1 + static_cast<std::uint64_t>(c.lasts / cycles(8ull * 0xFFFFFF, hz));
    EXPECT_GE(took, c.lasts - cycles(8, hz)) << format_time(took);
    EXPECT_LE(took, c.lasts + pieces * cycles(64, hz)) << format_time(took);
    // SysTick is stopped between waits, with a current value of 0
    EXPECT_EQ(reg(b, systick_ctrl) & 1u, 0u);
    EXPECT_EQ(reg(b, systick_val), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, Delay,
    ::testing::Values(
        delay_case{"us1_at_72MHz", true, false, 72'000'000, false, 1, 9, us(1)},
        delay_case{"ms1000_at_72MHz", true, false, 72'000'000, true, 1000, 9'000'000, ms(1000)},
        delay_case{"us100_at_8MHz", false, false, 8'000'000, false, 100, 100, us(100)},
        delay_case{"ms5_at_8MHz", false, false, 8'000'000, true, 5, 5000, ms(5)},
        // 36 MHz truncates to 4 counts per us: at SysTick 4.5 MHz the wait is 11 % short
        delay_case{"us900_at_36MHz_short", true, true, 36'000'000, false, 900, 3600, us(800)},
        delay_case{"ms9_at_36MHz_short", true, true, 36'000'000, true, 9, 36000, ms(8)},
        // longer than the 24-bit reload: split into pieces, the last one the rest
        delay_case{"ms2000_at_72MHz_split", true, false, 72'000'000, true, 2000, 18'000'000 - 0xFFFFFF, ms(2000)},
        delay_case{"us1864136_at_72MHz_split", true, false, 72'000'000, false, 1864136, 9, us(1864136)},
        delay_case{"ms20000_at_8MHz_split", false, false, 8'000'000, true, 20000, 20'000'000 - 0xFFFFFF, ms(20000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Delay, ZeroReturnsAtOnceWithoutStartingSysTick)
{
    board b("stm32f302r8", {});
    build_chip(b);
    int writes = 0;
    time_ps took = 0;
    run_firmware(b, [&] {
        SystemInit();
        delay_init(72'000'000);
        b.bus().spy([&](const bus::access& a) { writes += a.write && a.address >= systick_ctrl && a.address <= systick_val; });
        const time_ps start = b.now();
        delay_us(0);
        delay_ms(0);
        took = b.now() - start;
        b.bus().spy({});
    });
    EXPECT_EQ(writes, 0);
    EXPECT_LT(took, us(1));
}

TEST(StartUp, TransmitterOnlyNoInterruptAndNoWarning)
{
    vboard::test::check_start_up("level-probe", system_init);
}

// SysTick's enable cleared by something else ends the wait at once, also in
// the first piece of a wait longer than the 24-bit reload.
TEST(Delay, EndsWhenSysTickIsStoppedFromElsewhere)
{
    const struct {
        const char* name;
        std::uint16_t mill;
        time_ps stopped_at;
    } cases[] = {
        {"one piece", 100, ms(30)},
        {"first of two pieces", 2000, ms(500)},
        {"second of two pieces", 2000, ms(1900)},
    };
    for (const auto& c : cases) {
        board b("stm32f302r8", {});
        build_chip(b);
        time_ps took = 0;
        run_firmware(b, [&] {
            SystemInit();
            delay_init(72'000'000);
            const time_ps start = b.now();
            b.sched().at(start + c.stopped_at, [&] { b.bus().write(systick_ctrl, reg(b, systick_ctrl) & ~1u, 4); });
            delay_ms(c.mill);
            took = b.now() - start;
        });
        EXPECT_GE(took, c.stopped_at) << c.name;
        EXPECT_LE(took, c.stopped_at + us(2)) << c.name << ": " << format_time(took);
        EXPECT_EQ(reg(b, systick_ctrl) & 1u, 0u) << c.name;
        EXPECT_EQ(reg(b, systick_val), 0u) << c.name;
    }
}

namespace {

// The HSE wait: the reads of RCC_CR between the write that turns the HSE on
// and the flash set-up, that is the polls plus one confirming read.
std::size_t hse_wait_reads(const std::vector<bus::access>& log)
{
    std::size_t hse_on = log.size(), acr = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].write && log[i].address == flash_acr) {
            acr = i;
            break;
        }
        if (log[i].write && log[i].address == rcc_cr && (log[i].value & (1u << 16)))
            hse_on = i;
    }
    EXPECT_LT(hse_on, acr) << "no HSEON write before the flash set-up";
    std::size_t cr_reads = 0;
    for (std::size_t i = hse_on + 1; i < acr; ++i)
        cr_reads += !log[i].write && log[i].address == rcc_cr;
    return cr_reads;
}

struct clock_case {
    const char* name;
    bool hse;
    std::uint32_t core, hclk, pclk1, pclk2, brr;
};

class ClockSetUp : public ::testing::TestWithParam<clock_case> {};

}  // namespace

TEST_P(ClockSetUp, ReachesItsColumnAndTheConsoleDivisor)
{
    const clock_case& c = GetParam();
    board_options o;
    o.hse_present = c.hse;
    board b("stm32f302r8", o);
    build_chip(b);
    RCC_ClocksTypeDef tRCC{};
    std::vector<bus::access> log;
    run_firmware(b, [&] {
        b.bus().spy([&](const bus::access& a) { log.push_back(a); });
        system_init();
        b.bus().spy({});
        RCC_GetClocksFreq(&tRCC);
    });
    EXPECT_EQ(SystemCoreClock, c.core);
    EXPECT_EQ(tRCC.HCLK_Frequency, c.hclk);
    EXPECT_EQ(tRCC.PCLK1_Frequency, c.pclk1);
    EXPECT_EQ(tRCC.PCLK2_Frequency, c.pclk2);
    EXPECT_EQ(reg(b, usart2_brr), c.brr);
    EXPECT_EQ(reg(b, flash_acr) & 0x17u, 0x12u) << "two wait states, prefetch on";
    EXPECT_EQ(reg(b, rcc_cfgr) & 0xCu, 0x8u) << "SWS reads PLL";
    EXPECT_NE(reg(b, rcc_cr) & (1u << 16), 0u) << "HSEON stays set either way";

    const std::size_t cr_reads = hse_wait_reads(log);
    if (c.hse) {
        EXPECT_GE(cr_reads, 2u);
        EXPECT_LT(cr_reads, 20481u);
    } else {
        EXPECT_EQ(cr_reads, 20481u);
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, ClockSetUp,
                         ::testing::Values(clock_case{"hse", true, 72'000'000, 72'000'000, 36'000'000, 72'000'000, 313},
                                           clock_case{"no_hse", false, 8'000'000, 8'000'000, 4'000'000, 8'000'000,
                                                      35}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClockSetUp, SecondRunFromThePllEndsAt72MHzAgain)
{
    board b("stm32f302r8", {});
    build_chip(b);
    run_firmware(b, [&] {
        SystemInit();
        system_init();
    });
    EXPECT_EQ(SystemCoreClock, 72'000'000u);
    EXPECT_EQ(b.clock("HCLK"), 72'000'000u);
}

namespace {

// The RCC model with an HSE that starts at once, seen through a view that
// shows HSERDY clear on the reads of RCC_CR after HSEON is set until the
// k-th: an external clock that becomes ready on the k-th poll.
class hse_ready_on_read final : public peripheral {
public:
    hse_ready_on_read(stm32f3_rcc& rcc, unsigned k) : rcc_(rcc), k_(k) {}
    std::string_view name() const override { return "RCC"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override
    {
        std::uint32_t v = rcc_.read(offset, size);
        if (offset == 0 && counting_ && ++reads_ < k_)
            v &= ~(1u << 17);
        return v;
    }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override
    {
        if (offset == 0) {
            const bool on = value & (1u << 16);
            if (on && !hse_on_)
                counting_ = true, reads_ = 0;
            hse_on_ = on;
        }
        rcc_.write(offset, value, size);
    }
    std::optional<time_ps> poll_hint(std::uint32_t offset) override { return rcc_.poll_hint(offset); }

private:
    stm32f3_rcc& rcc_;
    unsigned k_;
    unsigned reads_ = 0;
    bool counting_ = false, hse_on_ = false;
};

stm32f3_rcc_timing quick_hse()
{
    stm32f3_rcc_timing t;
    t.hse_startup = ps(1);
    return t;
}

// The chip as level-probe uses it, its RCC (with the quick HSE) behind the view.
struct hse_poll_rig {
    board b{"stm32f302r8", {}};
    stm32f3_rcc* rcc = nullptr;

    explicit hse_poll_rig(unsigned k)
    {
        const chip_description& chip = *find_chip("stm32f302r8");
        b.set_core_clock_name(chip.core_clock);
        for (const auto& block : chip.blocks) {
            if (block.name != "RCC") {
                peripheral& p = make_model(model_context{b, chip, block});
                b.bus().map(block.base, block.size, p);
                b.name_block(block.name, p);
                continue;
            }
            rcc = &b.add_model<stm32f3_rcc>(b, block, chip.gates, 8'000'000, quick_hse());
            b.bus().map(block.base, block.size, b.add_model<hse_ready_on_read>(*rcc, k));
            b.name_block(block.name, *rcc);
        }
    }
};

}  // namespace

// The wait ends at the first poll that sees the HSE ready, and the
// confirming read decides: ready there alone still takes the HSE.
TEST(ClockSetUp, AnExternalClockReadyOnTheKthPollEndsTheWaitThere)
{
    const struct {
        unsigned k;
        std::size_t reads;
    } cases[] = {{1, 2}, {700, 701}, {20480, 20481}, {20481, 20481}};
    for (const auto& c : cases) {
        hse_poll_rig t(c.k);
        std::vector<bus::access> log;
        run_firmware(t.b, [&] {
            t.b.bus().spy([&](const bus::access& a) { log.push_back(a); });
            system_init();
            t.b.bus().spy({});
        });
        EXPECT_EQ(hse_wait_reads(log), c.reads) << "k = " << c.k;
        EXPECT_EQ(SystemCoreClock, 72'000'000u) << "k = " << c.k;
        EXPECT_EQ(t.b.clock("HCLK"), 72'000'000u) << "k = " << c.k;
    }
}

// adc1_init on the ADC model: the regulator settles before the calibration,
// the calibration runs and ends while the ADC is disabled, the common
// settings come before the conversion settings, and conversions start only
// once the enabled ADC is ready. The model warns of most wrong orders; the
// order itself is checked here, so that a swap fails even where the model
// would not mind.
TEST(AdcSetUp, RunsInTheOrderTheConverterNeeds)
{
    constexpr std::uint32_t isr = 0x50000000, cr = 0x50000008, ccr = 0x50000308;
    constexpr std::uint32_t aden = 1u << 0, adstart = 1u << 2, adcal = 1u << 31, advregen = 3u << 28;
    board b("stm32f302r8", {});
    build_chip(b);
    for (const auto& placed : default_parts(find_program("level-probe")))
        attach(b, placed);
    board_log log(b);
    run_firmware(b, system_init);

    using access = board_log::access;
    auto cr_write = [&](std::uint32_t bits, std::uint32_t value) {
        return log.find([=](const access& a) { return a.write && a.address == cr && (a.value & bits) == value; });
    };
    const std::size_t regulator = cr_write(advregen, 1u << 28);
    const std::size_t calibration = cr_write(adcal, adcal);
    const std::size_t calibrated =
        log.find([=](const access& a) { return !a.write && a.address == cr && !(a.value & adcal); }, calibration + 1);
    const std::size_t enable = cr_write(aden, aden);
    const std::size_t common = log.find([=](const access& a) { return a.write && a.address == ccr; });
    // CFGR, SMPR1/2 and SQR1-4
    const std::size_t conversion = log.find([=](const access& a) {
        return a.write && ((a.address >= 0x5000000C && a.address < 0x50000010) ||
                           (a.address >= 0x50000014 && a.address < 0x5000001C) ||
                           (a.address >= 0x50000030 && a.address < 0x50000044));
    });
    const std::size_t ready =
        log.find([=](const access& a) { return !a.write && a.address == isr && (a.value & 1u); }, enable);
    const std::size_t start = cr_write(adstart, adstart);

    const struct {
        const char* what;
        std::size_t before, after;
    } order[] = {
        {"regulator on, then calibration", regulator, calibration},
        {"calibration finished, then the common settings", calibrated, common},
        {"calibration finished while disabled", calibrated, enable},
        {"common settings, then the conversion settings", common, conversion},
        {"conversion settings, then enable", conversion, enable},
        {"enable, then ready", enable, ready},
        {"ready, then start", ready, start},
    };
    for (const auto& o : order) {
        EXPECT_LT(o.after, log.size()) << o.what << ": never happened";
        EXPECT_LT(o.before, o.after) << o.what;
    }
    ASSERT_LT(calibration, log.size());
    EXPECT_GE(log.accesses[calibration].at - log.accesses[regulator].at, us(15)) << "the regulator's pause";
    for (const auto& w : log.warnings)
        ADD_FAILURE() << "warning: " << w;
}

// Only the low byte goes out; the value given comes back unchanged.
TEST(Console, FputcSendsTheLowByteAndReturnsItsArgument)
{
    const struct {
        int ch;
        std::uint32_t sent;
    } cases[] = {{0x41, 0x41}, {0x141, 0x41}, {0x100, 0x00}, {0x1FF, 0xFF}, {-1, 0xFF}, {0x7FFFFF0D, 0x0D}};
    board b("stm32f302r8", {});
    build_chip(b);
    std::vector<std::uint32_t> sent;
    run_firmware(b, [&] {
        system_init();
        b.bus().spy([&](const bus::access& a) {
            if (a.write && a.address == usart2_tdr)
                sent.push_back(a.value);
        });
        for (const auto& c : cases) {
            sent.clear();
            EXPECT_EQ(vb_firmware_fputc(c.ch, stdout), c.ch);
            EXPECT_EQ(sent, std::vector<std::uint32_t>{c.sent}) << c.ch;
        }
        b.bus().spy({});
    });
}

namespace {

// An ADC1 whose conversions the test scripts: ISR shows EOC while a result
// is waiting, DR hands out the next one and clears it.
class scripted_adc final : public peripheral {
public:
    std::deque<std::uint16_t> results;
    bool eoc_never = false;
    std::uint16_t dr = 0;
    int isr_reads = 0, dr_reads = 0;

    std::string_view name() const override { return "ADC1 (scripted)"; }
    std::uint32_t read(std::uint32_t offset, unsigned) override
    {
        if (offset == 0x00) {
            ++isr_reads;
            return (!eoc_never && !results.empty()) ? 0x4u : 0x0u;
        }
        if (offset == 0x40) {
            ++dr_reads;
            if (!eoc_never && !results.empty()) {
                dr = results.front();
                results.pop_front();
            }
            return dr;
        }
        throw bus_error("scripted ADC: unexpected read at offset " + hex32(offset));
    }
    void write(std::uint32_t offset, std::uint32_t, unsigned) override
    {
        throw bus_error("scripted ADC: unexpected write at offset " + hex32(offset));
    }
};

// The core, clock and SysTick for delay_us, and the scripted ADC.
struct adc_bench {
    board b{"stm32f302r8", {}};
    scripted_adc& adc;

    adc_bench() : adc(b.add_model<scripted_adc>())
    {
        // the chip as it is, but the scripted ADC in place of ADC1
        chip_description chip = *find_chip("stm32f302r8");
        std::erase_if(chip.blocks, [](const block_description& blk) { return blk.name.starts_with("ADC1"); });
        build_chip(b, chip);
        b.bus().map(0x50000000, 0x100, adc);
    }

    // R for each data register read, P for each 10 us pause (10 counts at 8 MHz)
    std::string sequence;

    std::uint16_t average(std::uint8_t channel, std::uint8_t times)
    {
        std::uint16_t result = 0xFFFF;
        run_firmware(b, [&] {
            delay_init(8'000'000);
            b.bus().spy([&](const bus::access& a) {
                if (!a.write && a.address == 0x50000040)
                    sequence += 'R';
                if (a.write && a.address == systick_load)
                    sequence += a.value == 10 ? 'P' : '?';
            });
            result = adc_get_average(ADC1, channel, times);
            b.bus().spy({});
        });
        return result;
    }
};

}  // namespace

TEST(AdcAverage, MeansAreTruncatedAndTakeExactlyTheirReadings)
{
    const struct {
        const char* name;
        std::vector<std::uint16_t> readings;
        std::uint8_t times;
        std::uint16_t mean;
    } cases[] = {
        {"none taken", {}, 0, 0},
        {"one reading unchanged", {1234}, 1, 1234},
        {"255 full-scale readings fit", std::vector<std::uint16_t>(255, 4095), 255, 4095},
        {"truncated, not rounded", {4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4095}, 10, 4094},
        {"ten mixed", {0, 4095, 100, 200, 300, 400, 500, 600, 700, 800}, 10, 769},
    };
    for (const auto& c : cases) {
        adc_bench t;
        t.adc.results.assign(c.readings.begin(), c.readings.end());
        EXPECT_EQ(t.average(ADC_Channel_5, c.times), c.mean) << c.name;
        EXPECT_EQ(t.adc.dr_reads, c.times) << c.name;
        EXPECT_TRUE(t.adc.results.empty()) << c.name;
        // a 10 us pause after every reading, the last one included
        std::string each;
        for (int i = 0; i < c.times; ++i)
            each += "RP";
        EXPECT_EQ(t.sequence, each) << c.name;
    }
}

TEST(AdcAverage, ChannelArgumentChangesNothing)
{
    for (std::uint8_t channel : {std::uint8_t{0}, std::uint8_t{ADC_Channel_5}, std::uint8_t{17}, std::uint8_t{255}}) {
        adc_bench t;
        t.adc.results = {10, 20, 30};
        EXPECT_EQ(t.average(channel, 3), 20) << int(channel);
    }
}

TEST(AdcAverage, EndOfConversionThatNeverRisesEndsEachReadingAfter256Polls)
{
    adc_bench t;
    t.adc.eoc_never = true;
    t.adc.dr = 777;  // what the data register still holds
    EXPECT_EQ(t.average(ADC_Channel_5, 3), 777);
    EXPECT_EQ(t.adc.isr_reads, 3 * 256);
    EXPECT_EQ(t.adc.dr_reads, 3);
}
