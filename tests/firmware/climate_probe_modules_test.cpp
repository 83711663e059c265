// climate-probe's DHT11 driver run under the virtual board against the DHT11
// part: the frames it accepts and the ones it must refuse, null outputs, a
// line that never answers or never lets go, a sensor that stops part-way,
// and the frame dht11_init leaves unread. Then the program's start-up, the
// masked read of its task, and the shared macros it masks with.
#include "Config.h"
#include "DHT11.h"
#include "MacroAndConst.h"
#include "delay.h"
#include "stm32f30x.h"
#include "system_stm32f30x.h"

#include "models/cortex_m.h"
#include "parts/dht11.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The program's main (renamed in the host build)
int vb_firmware_main();

using namespace vboard;
using vboard::test::run_firmware;

namespace {

constexpr std::uint32_t gpiob_idr = 0x48000410, syst_load = 0xE000E014;
constexpr std::uint8_t untouched_t = 0xA5, untouched_h = 0x5A;

// The chip at 72 MHz with port B clocked, the DHT11 module on PB3.
struct rig {
    board b{"stm32f302r8", {}};
    dht11* sensor = nullptr;
    std::vector<std::string> warnings;
    int idr_reads = 0, pauses = 0, gpiob_accesses = 0;

    rig()
    {
        build_chip(b);
        sensor = &b.add_part<dht11>(b);
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }
    static void board_up()
    {
        SystemInit();
        delay_init(72'000'000);
        RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOB, ENABLE);
    }
    // From now on count the driver's reads of the line and its 1 us pauses
    void count()
    {
        b.bus().spy([this](const bus::access& a) {
            gpiob_accesses += (a.address & 0xFFFFFC00u) == 0x48000400u;
            idr_reads += !a.write && a.address == gpiob_idr;
            pauses += a.write && a.address == syst_load && a.value == 9;
        });
    }
};

struct read_result {
    bool ok = false;
    std::uint8_t t = untouched_t, h = untouched_h;
    time_ps took = 0;
};

read_result read_once(rig& r)
{
    read_result out;
    run_firmware(r.b, [&] {
        rig::board_up();
        r.count();
        const time_ps start = r.b.now();
        out.ok = dht11_read_data(&out.t, &out.h);
        out.took = r.b.now() - start;
        r.b.bus().spy({});
    });
    return out;
}

}  // namespace

TEST(Dht11Driver, TakesAFrameOnlyWhenTheWholeSumMatches)
{
    const struct {
        const char* what;
        const char* temperature;
        const char* humidity;
        int corrupt;  // bit to flip, -1 none
        bool ok;
        std::uint8_t t, h;
    } cases[] = {
        {"0x37 0x00 0x19 0x00 0x50", "25", "55", -1, true, 25, 55},
        {"tenths bytes count in the sum and are dropped", "21.5", "40.3", -1, true, 21, 40},
        {"a sum of exactly 255", "105", "150", -1, true, 105, 150},
        {"the sum's low byte matches but the sum is 300", "100", "200", -1, false, untouched_t, untouched_h},
        {"the checksum's last bit flipped", "25", "55", 39, false, untouched_t, untouched_h},
        {"the humidity's last bit flipped", "25", "55", 7, false, untouched_t, untouched_h},
        {"the temperature's first bit flipped", "25", "55", 16, false, untouched_t, untouched_h},
    };
    for (const auto& c : cases) {
        rig r;
        r.sensor->set_control("temperature", c.temperature);
        r.sensor->set_control("humidity", c.humidity);
        if (c.corrupt >= 0)
            r.sensor->corrupt_next(static_cast<unsigned>(c.corrupt));
        const read_result got = read_once(r);
        EXPECT_EQ(got.ok, c.ok) << c.what;
        EXPECT_EQ(got.t, c.t) << c.what;
        EXPECT_EQ(got.h, c.h) << c.what;
        ASSERT_EQ(r.sensor->answers().size(), 1u) << c.what;
        EXPECT_EQ(r.sensor->answers()[0].bits_sent, 40u) << c.what;
        // The read returns at the 40th sample, inside the sensor's last
        // phases; once they are over the line rests high on the input's pull-up
        EXPECT_EQ(r.b.pin_at("PB3").mode(), pin_mode::input) << c.what;
        r.b.sched().advance_to(r.b.now() + us(100));
        EXPECT_FALSE(r.sensor->busy()) << c.what;
        EXPECT_TRUE(r.b.pin_at("PB3").level()) << c.what;
    }
}

TEST(Dht11Driver, TheDatasheetExampleGoesOutAsItsFiveBytes)
{
    rig r;
    const read_result got = read_once(r);
    ASSERT_EQ(r.sensor->answers().size(), 1u);
    const auto& f = r.sensor->answers()[0].frame;
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin(), f.end()), (std::vector<std::uint8_t>{0x37, 0x00, 0x19, 0x00, 0x50}));
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.h, 55);
    EXPECT_EQ(got.t, 25);
}

TEST(Dht11Driver, ANullOutputReturnsFalseWithoutTouchingTheLine)
{
    for (int which = 0; which < 3; ++which) {
        rig r;
        bool ok = true;
        std::uint8_t v = untouched_t;
        time_ps took = 0;
        run_firmware(r.b, [&] {
            rig::board_up();
            r.count();
            const time_ps start = r.b.now();
            ok = dht11_read_data(which == 1 ? &v : nullptr, which == 0 ? &v : nullptr);
            took = r.b.now() - start;
            r.b.bus().spy({});
        });
        EXPECT_FALSE(ok) << which;
        EXPECT_EQ(v, untouched_t) << which;
        EXPECT_EQ(r.gpiob_accesses, 0) << which;
        EXPECT_LT(took, us(1)) << which;
        EXPECT_TRUE(r.sensor->answers().empty()) << which;
    }
}

// No sensor: after the 20 ms low and 30 us high, 101 reads of a line that
// stays high with 100 pauses of 1 us between them.
TEST(Dht11Driver, ALineThatNeverLeavesHighGivesUpAfterOneHundredPauses)
{
    for (const bool init : {false, true}) {
        rig r;
        r.sensor->set_present(false);
        bool ok = true;
        time_ps took = 0;
        run_firmware(r.b, [&] {
            rig::board_up();
            r.count();
            const time_ps start = r.b.now();
            std::uint8_t t = 0, h = 0;
            ok = init ? dht11_init() : dht11_read_data(&t, &h);
            took = r.b.now() - start;
            r.b.bus().spy({});
        });
        EXPECT_FALSE(ok) << (init ? "dht11_init" : "dht11_read_data");
        EXPECT_EQ(r.idr_reads, 101);
        EXPECT_EQ(r.pauses, 100);
        // each pause is 1 us plus its read and the call's own time
        EXPECT_GE(took, ms(20) + us(30) + us(100));
        EXPECT_LE(took, ms(20) + us(30) + us(300)) << format_time(took);
    }
}

// Something pulls the line low after the start signal and never lets go:
// the first wait ends at once, the second runs out.
TEST(Dht11Driver, ALineHeldLowGivesUpInTheSecondWait)
{
    rig r;
    r.sensor->set_present(false);
    pin& line = r.b.pin_at("PB3");
    bool ok = true;
    run_firmware(r.b, [&] {
        rig::board_up();
        r.b.sched().at(r.b.now() + ms(20) + us(40), [&] { line.drive_external("stuck", drive::low); });
        r.count();
        std::uint8_t t = 0, h = 0;
        ok = dht11_read_data(&t, &h);
        r.b.bus().spy({});
    });
    EXPECT_FALSE(ok);
    EXPECT_GT(r.idr_reads, 101) << "the second wait reads the line 101 times";
    EXPECT_LE(r.idr_reads, 101 + 101);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
}

TEST(Dht11Driver, ASensorThatStopsPartWayFailsWithinItsBoundedWaits)
{
    for (unsigned bits : {0u, 1u, 20u, 39u}) {
        rig r;
        r.sensor->stop_after(bits);
        const read_result got = read_once(r);
        EXPECT_FALSE(got.ok) << bits;
        EXPECT_EQ(got.t, untouched_t) << bits;
        EXPECT_EQ(got.h, untouched_h) << bits;
        // the missing bits each cost a run-out wait of 100 pauses and the 40 us sample
        EXPECT_LT(got.took, ms(20) + ms(5) + (40 - bits) * us(300)) << bits << ": " << format_time(got.took);
    }
}

TEST(Dht11Driver, InitReturnsAtTheAnswersRiseAndLeavesTheFrameUnread)
{
    rig r;
    bool ok = false;
    time_ps returned = 0;
    run_firmware(r.b, [&] {
        rig::board_up();
        ok = dht11_init();
        returned = r.b.now();
    });
    EXPECT_TRUE(ok);
    ASSERT_EQ(r.sensor->answers().size(), 1u);
    const time_ps after_release = returned - r.sensor->answers()[0].started;
    const dht11_timing typ = dht11::typical();
    // the answer's delay and its 80 us low, seen within one read and pause
    EXPECT_GE(after_release, typ.answer_delay + typ.answer_low);
    EXPECT_LE(after_release, typ.answer_delay + typ.answer_low + us(2)) << format_time(after_release);
    EXPECT_TRUE(r.sensor->busy()) << "the 80 us high and the 40 bits are still to come";
    EXPECT_EQ(r.b.pin_at("PB3").mode(), pin_mode::input);
}

// ---------------------------------------------------------------- the program

TEST(StartUp, ReceiverAndTransmitterOnResetGroupingNoInterrupt)
{
    vboard::test::check_start_up("climate-probe", system_init);
}

namespace {

constexpr std::uint32_t gpiob_bsrr = 0x48000418, usart2_tdr = 0x40004428, scb_icsr = 0xE000ED04;
constexpr std::uint32_t pendstset = 1u << 26;

}  // namespace

// The whole program. At every start signal the test pends SysTick (its
// handler is empty): it stays pending while interrupts are masked and is
// taken as they are unmasked. For the read that prints, that must come after
// the sample of the 40th bit and before the first byte of the line.
TEST(ReportTask, InterruptsStayMaskedFromTheStartSignalToTheFortiethBit)
{
    struct read_pass {
        time_ps start;
        std::optional<time_ps> taken;
    };
    std::vector<read_pass> passes;
    std::vector<time_ps> rises;
    std::optional<time_ps> first_byte;
    rig r;
    auto* nvic = dynamic_cast<cortex_nvic*>(r.b.interrupts());
    ASSERT_NE(nvic, nullptr);
    r.b.pin_at("PB3").observe([&](bool level) {
        if (level)
            rises.push_back(r.b.now());
    });
    run_firmware(
        r.b,
        [&] {
            r.b.bus().spy([&](const bus::access& a) {
                if (!passes.empty() && !passes.back().taken && !nvic->pending(exc_systick))
                    passes.back().taken = r.b.now();
                if (a.write && a.address == gpiob_bsrr && (a.value & (1u << (16 + 3)))) {
                    passes.push_back({r.b.now(), {}});
                    r.b.bus().write(scb_icsr, pendstset, 4);
                }
                if (a.write && a.address == usart2_tdr && !first_byte)
                    first_byte = r.b.now();
            });
            vb_firmware_main();
        },
        ms(600));
    r.b.bus().spy({});

    ASSERT_TRUE(first_byte) << "no line printed";
    const read_pass* printed = nullptr;
    for (const auto& p : passes)
        if (p.start < *first_byte)
            printed = &p;
    ASSERT_NE(printed, nullptr);
    std::vector<time_ps> after;
    for (time_ps t : rises)
        if (t > printed->start && t < *first_byte)
            after.push_back(t);
    // the driver's own high, the end of the answer's low, then one per bit
    ASSERT_GE(after.size(), 2u + 40u);
    const time_ps fortieth_sample = after[41] + us(40);
    ASSERT_TRUE(printed->taken) << "never unmasked before the line";
    EXPECT_GT(*printed->taken, fortieth_sample) << "unmasked " << format_time(fortieth_sample - *printed->taken)
                                                << " before the 40th bit's sample";
    EXPECT_LE(*printed->taken, *first_byte) << "still masked at the first console byte";
}

TEST(MacroAndConst, BitsAndTheByteOverlay)
{
    static_assert(std::is_same_v<decltype(BIT(3)), uint8_t>);
    for (unsigned n = 0; n < 8; ++n)
        EXPECT_EQ(BIT(n), 1u << n) << n;
    EXPECT_EQ(BIT(8), 0u) << "cut to eight bits";

    bit_operate_t tByte{};
    tByte.chByte = 0x81;
    EXPECT_EQ(tByte.tBit.Bit0, 1u);
    EXPECT_EQ(tByte.tBit.Bit7, 1u);
    EXPECT_EQ(tByte.tBit.Bit1 | tByte.tBit.Bit2 | tByte.tBit.Bit3 | tByte.tBit.Bit4 | tByte.tBit.Bit5 |
                  tByte.tBit.Bit6,
              0u);
}

// The statements run masked (a SysTick pended inside stays pending), and the
// block unmasks at its end whatever the mask was on entry.
TEST(MacroAndConst, SafeAtomCodeRunsMaskedAndAlwaysUnmasks)
{
    for (const bool masked_on_entry : {false, true}) {
        board b("stm32f302r8", {});
        build_chip(b);
        bool bInside = false, bAfter = true;
        run_firmware(b, [&] {
            if (masked_on_entry)
                __disable_irq();
            SAFE_ATOM_CODE(SCB->ICSR = pendstset; bInside = (SCB->ICSR & pendstset) != 0U;)
            bAfter = (SCB->ICSR & pendstset) != 0U;
        });
        EXPECT_TRUE(bInside) << "masked on entry: " << masked_on_entry;
        EXPECT_FALSE(bAfter) << "masked on entry: " << masked_on_entry;
    }
}
