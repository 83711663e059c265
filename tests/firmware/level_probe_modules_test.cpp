// The board layer and library modules of level-probe, run under the virtual
// board: delay factors and waits, the clock set-up in both columns, the
// console's baud divisor, and the ADC driver against a scripted converter.
#include "ADC.h"
#include "Config.h"
#include "delay.h"
#include "stm32f30x.h"
#include "system_stm32f30x.h"

#include "models/cortex_m.h"
#include "models/stm32f3_rcc.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

using namespace vboard;
using vboard::test::run_firmware;

namespace {

std::uint32_t reg(board& b, std::uint32_t address) { return b.bus().read(address, 4); }

constexpr std::uint32_t systick_ctrl = 0xE000E010, systick_load = 0xE000E014, systick_val = 0xE000E018;
constexpr std::uint32_t rcc_cr = 0x40021000, rcc_cfgr = 0x40021004, flash_acr = 0x40022000;
constexpr std::uint32_t usart2_brr = 0x4000440C;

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

namespace {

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

    // The HSE wait: the reads of RCC_CR between the write that turns the
    // HSE on and the flash set-up are the polls plus one confirming read.
    std::size_t hse_on = log.size(), acr = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].write && log[i].address == flash_acr) {
            acr = i;
            break;
        }
        if (log[i].write && log[i].address == rcc_cr && (log[i].value & (1u << 16)))
            hse_on = i;
    }
    ASSERT_LT(hse_on, acr);
    std::size_t cr_reads = 0;
    for (std::size_t i = hse_on + 1; i < acr; ++i)
        cr_reads += !log[i].write && log[i].address == rcc_cr;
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

    std::uint16_t average(std::uint8_t channel, std::uint8_t times)
    {
        std::uint16_t result = 0xFFFF;
        run_firmware(b, [&] {
            delay_init(8'000'000);
            result = adc_get_average(ADC1, channel, times);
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
