// The analog level module in volts and levels, through its controls.
#include "f302_board.h"
#include "parts/analog_module.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vboard;
using namespace vboard::test;

TEST(AnalogModule, ControlsInPhysicalUnits)
{
    const struct {
        const char* control;
        const char* value;
        double volts;
        bool digital;
    } good[] = {
        {"voltage", "1.65", 1.65, true}, {"voltage", "0", 0.0, true},   {"voltage", "3.3", 3.3, true},
        {"voltage", "2.5V", 2.5, true},  {"voltage", "0.5 V", 0.5, true}, {"digital", "low", 1.65, false},
        {"digital", "0", 1.65, false},   {"digital", "1", 1.65, true},   {"digital", "high", 1.65, true},
    };
    for (const auto& c : good) {
        board b("stm32f302r8", {});
        auto& m = b.add_part<analog_module>(b);
        m.set_control(c.control, c.value);
        EXPECT_DOUBLE_EQ(b.pin_at("PA4").voltage(), c.volts) << c.control << "=" << c.value;
        EXPECT_EQ(b.pin_at("PA10").level(), c.digital) << c.control << "=" << c.value;
    }
}

TEST(AnalogModule, DigitalOutputOverridesThePullUp)
{
    f302_board t;
    auto& m = t.b.add_part<analog_module>(t.b);
    t.set(addr::rcc_ahbenr, 1u << 17);
    t.wr(addr::gpioa + 0x0C, 0x64000000 | (1u << 20));  // PA10 pull-up
    EXPECT_TRUE(t.rd(addr::gpioa + 0x10) & (1u << 10));
    m.set_digital(false);
    EXPECT_FALSE(t.rd(addr::gpioa + 0x10) & (1u << 10));
    EXPECT_TRUE(t.warnings.empty()) << "a module output against a pull is no contention";
}
