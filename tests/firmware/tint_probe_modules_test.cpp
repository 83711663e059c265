// tint-probe's TCS3200 driver run under the virtual board with the program's
// own set-up, against the TCS3200 part: the six rows of the cycle and the
// early exits, with the filter levels on PA8 and PA9. The driver's state
// lives once per process, so this is one driver's life from start.
#include "TCS3200.h"
#include "delay.h"
#include "stm32f30x.h"

#include "Config.h"
#include "parts/tcs3200.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"

#include "linked_firmware.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace vboard;
using vboard::test::run_firmware;

namespace {

constexpr std::uint32_t tim2_ccr2 = 0x40000038, rcc_apb1rstr = 0x40021010;
constexpr std::uint8_t untouched = 0xAA;

}  // namespace

TEST(Tcs3200Driver, StepsRedGreenBlueBalancesOnceAndExitsEarlyWithoutChangingAnything)
{
    board b{"stm32f302r8", {}};
    build_chip(b);
    auto& sensor = b.add_part<tcs3200>(b);
    sensor.set_frequencies(std::array<double, 3>{40000, 20000, 10000});
    sensor.set_present(false);
    int ccr2_reads = 0;
    b.bus().spy([&](const bus::access& a) { ccr2_reads += !a.write && a.address == tim2_ccr2; });

    enum class filter { red, green, blue };
    const struct {
        const char* row;
        std::function<void()> before;  // what changes on the board first
        bool null_buffer;
        bool result;
        filter after;
        std::array<std::uint8_t, 3> buffer;
        int reads;  // of CCR2
    } steps[] = {
        {"null buffer: the capture register is not read", [] {}, true, true, filter::red,
         {untouched, untouched, untouched}, 0},
        {"nothing captured yet: nothing advances", [] {}, false, true, filter::red,
         {untouched, untouched, untouched}, 1},
        {"C0: red factor", [&] { sensor.set_present(true); }, false, true, filter::green,
         {untouched, untouched, untouched}, 1},
        {"C1: green factor", [] {}, false, true, filter::blue, {untouched, untouched, untouched}, 1},
        {"C2: blue factor, balance complete, nothing measured", [] {}, false, false, filter::red,
         {untouched, untouched, untouched}, 1},
        {"M0: red at half its white", [&] { sensor.set_frequencies(std::array<double, 3>{20000, 10000, 5000}); },
         false, false, filter::green, {127, untouched, untouched}, 1},
        {"M1: green", [] {}, false, false, filter::blue, {127, 127, untouched}, 1},
        {"M2: blue", [] {}, false, false, filter::red, {127, 127, 127}, 1},
        {"M0 again: twice the white saturates", [&] { sensor.set_frequencies(std::array<double, 3>{80000, 0, 0}); },
         false, false, filter::green, {255, 127, 127}, 1},
        {"null buffer after the balance", [] {}, true, true, filter::green, {255, 127, 127}, 0},
        // a TIM2 reset brings CCR2 back to 0
        {"capture 0 after the balance", [&] {
             b.bus().write(rcc_apb1rstr, 1, 4);
             b.bus().write(rcc_apb1rstr, 0, 4);
         },
         false, true, filter::green, {255, 127, 127}, 1},
    };

    run_firmware(b, [&] {
        system_init();
        std::array<std::uint8_t, 3> buffer{untouched, untouched, untouched};
        for (const auto& s : steps) {
            SCOPED_TRACE(s.row);
            s.before();
            delay_ms(2);  // whole periods of the selected filter
            ccr2_reads = 0;
            EXPECT_EQ(tcs3200_output_color(s.null_buffer ? nullptr : buffer.data()), s.result);
            EXPECT_EQ(ccr2_reads, s.reads);
            EXPECT_EQ(buffer, s.buffer);
            const bool s2 = b.pin_at("PA8").level(), s3 = b.pin_at("PA9").level();
            EXPECT_EQ(s2, s.after == filter::green) << "S2";
            EXPECT_EQ(s3, s.after != filter::red) << "S3";
        }
    });
    b.bus().spy({});
}
