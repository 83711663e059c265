// GPIO ports: reset values, modes on the pins, BSRR/BRR, alternate
// function routing, inputs from the parts, lock.
#include "f302_board.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14,
                        BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24, BRR = 0x28;

struct clocked : f302_board {
    clocked() { set(addr::rcc_ahbenr, 0x7u << 17); }
};

}  // namespace

TEST(Gpio, ResetValuesPerPort)
{
    const struct {
        std::uint32_t base, moder, ospeedr, pupdr;
    } ports[] = {
        {addr::gpioa, 0xA8000000, 0x0C000000, 0x64000000},
        {addr::gpiob, 0x00000280, 0x000000C0, 0x00000100},
        {addr::gpioc, 0, 0, 0},
    };
    clocked t;
    for (const auto& p : ports) {
        SCOPED_TRACE(hex32(p.base));
        EXPECT_EQ(t.rd(p.base + MODER), p.moder);
        EXPECT_EQ(t.rd(p.base + OSPEEDR), p.ospeedr);
        EXPECT_EQ(t.rd(p.base + PUPDR), p.pupdr);
        EXPECT_EQ(t.rd(p.base + OTYPER), 0u);
        EXPECT_EQ(t.rd(p.base + ODR), 0u);
    }
    // The debug pins start in their alternate function with their pulls.
    EXPECT_EQ(t.b.pin_at("PA13").mode(), pin_mode::alternate);
    EXPECT_EQ(t.b.pin_at("PB4").mode(), pin_mode::alternate);
    EXPECT_TRUE(t.b.pin_at("PA15").level());
}

TEST(Gpio, ModesReachThePins)
{
    const struct {
        std::uint32_t mode;
        pin_mode expect;
    } modes[] = {{0, pin_mode::input}, {1, pin_mode::output}, {2, pin_mode::alternate}, {3, pin_mode::analog}};
    for (const auto& m : modes) {
        clocked t;
        t.wr(addr::gpioc + MODER, m.mode << (2 * 9));
        EXPECT_EQ(t.b.pin_at("PC9").mode(), m.expect) << m.mode;
        EXPECT_EQ(t.b.pin_at("PC8").mode(), pin_mode::input);
    }
}

TEST(Gpio, OutputsThroughOdrBsrrAndBrr)
{
    clocked t;
    pin& pa5 = t.b.pin_at("PA5");
    t.wr(addr::gpioa + MODER, 0xA8000000 | (1u << 10));
    const struct {
        std::uint32_t reg, value;
        bool level;
    } steps[] = {
        {BSRR, 1u << 5, true},
        {BSRR, 1u << 21, false},
        {BSRR, (1u << 5) | (1u << 21), true},  // set wins when both are written
        {BRR, 1u << 5, false},
        {ODR, 1u << 5, true},
        {ODR, 0, false},
    };
    for (const auto& s : steps) {
        t.wr(addr::gpioa + s.reg, s.value);
        EXPECT_EQ(pa5.level(), s.level) << hex32(s.reg) << " " << hex32(s.value);
        EXPECT_EQ(bool(t.rd(addr::gpioa + ODR) & (1u << 5)), s.level);
        EXPECT_EQ(bool(t.rd(addr::gpioa + IDR) & (1u << 5)), s.level);
    }
    EXPECT_EQ(t.rd(addr::gpioa + BSRR), 0u);  // write-only
}

TEST(Gpio, OpenDrainNeedsAPullToGoHigh)
{
    clocked t;
    pin& pb3 = t.b.pin_at("PB3");
    t.wr(addr::gpiob + MODER, 0x00000200 | (1u << 6));  // PB3 output, PB4 still AF
    t.wr(addr::gpiob + OTYPER, 1u << 3);
    t.wr(addr::gpiob + BSRR, 1u << 3);
    pb3.drive_external("sensor", drive::pull_up);
    EXPECT_TRUE(pb3.level());
    pb3.drive_external("sensor", drive::low);  // the part pulls the bus low
    EXPECT_FALSE(t.rd(addr::gpiob + IDR) & (1u << 3));
    EXPECT_TRUE(t.warnings.empty()) << "open drain never fights";
}

TEST(Gpio, AlternateFunctionRoutesAPeripheralOutput)
{
    clocked t;
    pin& pa2 = t.b.pin_at("PA2");
    pa2.drive_external("bias", drive::pull_up);
    pa2.set_af_output(7, false);
    t.wr(addr::gpioa + MODER, 0xA8000000 | (2u << 4));
    EXPECT_TRUE(pa2.level()) << "AF0 is selected, AF7's low does not reach the pin";
    t.wr(addr::gpioa + AFRL, 7u << 8);
    EXPECT_EQ(pa2.af(), 7u);
    EXPECT_FALSE(pa2.level());
    t.wr(addr::gpioa + AFRH, 0xFu << 8);  // PA10 AF15: only that pin changes
    EXPECT_EQ(t.b.pin_at("PA10").af(), 15u);
    EXPECT_EQ(pa2.af(), 7u);
}

TEST(Gpio, InputsReadTheLine)
{
    const struct {
        std::uint32_t pupd;
        drive ext;
        bool level;
    } cases[] = {
        {1, drive::none, true}, {2, drive::none, false}, {1, drive::low, false}, {2, drive::high, true},
        {0, drive::high, true}, {0, drive::low, false},
    };
    for (const auto& c : cases) {
        clocked t;
        t.wr(addr::gpioa + PUPDR, 0x64000000 | (c.pupd << 20));  // PA10
        t.b.pin_at("PA10").drive_external("module", c.ext);
        EXPECT_EQ(bool(t.rd(addr::gpioa + IDR) & (1u << 10)), c.level) << c.pupd;
    }
    clocked t;
    t.b.pin_at("PA4").set_voltage(3.0);
    EXPECT_TRUE(t.rd(addr::gpioa + IDR) & (1u << 4));
    t.wr(addr::gpioa + MODER, 0xA8000000 | (3u << 8));
    EXPECT_FALSE(t.rd(addr::gpioa + IDR) & (1u << 4)) << "analog mode reads 0";
}

TEST(Gpio, LockSequenceFreezesConfiguration)
{
    clocked t;
    const std::uint32_t key = 1u << 5;
    t.wr(addr::gpioc + MODER, 1u << 10);
    for (std::uint32_t v : {key | (1u << 16), key, key | (1u << 16)})
        t.wr(addr::gpioc + LCKR, v);
    EXPECT_EQ(t.rd(addr::gpioc + LCKR), key | (1u << 16));
    t.wr(addr::gpioc + MODER, (1u << 10) | (1u << 12));  // PC5 locked, PC6 free
    EXPECT_EQ(t.rd(addr::gpioc + MODER), (1u << 10) | (1u << 12));
    t.wr(addr::gpioc + MODER, 0);
    EXPECT_EQ(t.rd(addr::gpioc + MODER), 1u << 10);
    EXPECT_FALSE(t.warnings.empty());

    clocked broken;
    for (std::uint32_t v : {key | (1u << 16), key | (1u << 16), key | (1u << 16)})
        broken.wr(addr::gpioc + LCKR, v);
    EXPECT_FALSE(broken.rd(addr::gpioc + LCKR) & (1u << 16)) << "a wrong sequence does not lock";
}

TEST(Gpio, ReservedPullIsAnError)
{
    clocked t;
    EXPECT_THROW(t.wr(addr::gpioc + PUPDR, 3u << 2), bus_error);
}

// A debugger looking at a block whose clock is off reads 0, as the core
// would, without the warning meant for the program's missing enable.
TEST(Gpio, DebuggerPeekOfAnUnclockedPortWarnsNobody)
{
    f302_board t;
    EXPECT_EQ(t.b.bus().peek(addr::gpioa + 0x00, 4), 0u);
    EXPECT_TRUE(t.warnings.empty());
    t.rd(addr::gpioa + 0x00);
    EXPECT_FALSE(t.warnings.empty()) << "the core's read is told";
}
