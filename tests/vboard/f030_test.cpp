// The STM32F030R8's own models, register by register: the F0 RCC (one APB,
// HSI14, the 48 MHz ceiling), its flash wait states, the ARMv6-M NVIC and
// SCB; and the USART's overrun rule on both chips that have this USART.
// Addresses and bits are RM0360's and the ARMv6-M manual's.
#include "models/stm32_usart_v2.h"
#include "parts/serial_terminal.h"
#include "vboard/board.h"
#include "vboard/chips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace vboard;

namespace {

constexpr std::uint32_t rcc = 0x40021000, rcc_cr = rcc, rcc_cfgr = rcc + 0x04, rcc_ahbenr = rcc + 0x14,
                        rcc_apb1enr = rcc + 0x1C, rcc_cfgr2 = rcc + 0x2C, rcc_cfgr3 = rcc + 0x30, rcc_cr2 = rcc + 0x34,
                        flash_acr = 0x40022000, gpioa = 0x48000000, usart2 = 0x40004400;
constexpr std::uint32_t HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18, PLLON = 1u << 24,
                        PLLRDY = 1u << 25, PLLSRC_HSE = 1u << 16, SW_PLL = 2u, SWS = 3u << 2, SWS_PLL = 2u << 2;

struct rig {
    board b;
    std::vector<std::string> warnings;
    explicit rig(const std::string& chip = "stm32f030r8", board_options o = {}) : b(chip, o)
    {
        build_chip(b);
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }
    std::uint32_t rd(std::uint32_t a, unsigned size = 4) { return b.bus().read(a, size); }
    void wr(std::uint32_t a, std::uint32_t v, unsigned size = 4) { b.bus().write(a, v, size); }
    void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
    void run(time_ps dt) { b.sched().advance_to(b.now() + dt); }
    // Polls every 100 ns; the time it took, or nullopt past the limit.
    template <typename Pred>
    std::optional<time_ps> wait(Pred pred, time_ps limit)
    {
        const time_ps start = b.now();
        while (!pred()) {
            if (b.now() - start > limit)
                return std::nullopt;
            run(ns(100));
        }
        return b.now() - start;
    }
};

}  // namespace

// The board layer's two ways to 48 MHz, and a PLL from a divided HSE: the
// published clocks follow, and every ready flag takes its time.
TEST(F0Rcc, PllFromEitherSourceAndTheClocksItPublishes)
{
    const struct {
        const char* name;
        bool hse;
        std::uint32_t pll;  // CFGR PLLSRC | PLLMUL
        std::uint32_t prediv, ppre;
        std::uint64_t sysclk, pclk, timpclk;
    } cases[] = {
        {"HSE bypass x6", true, PLLSRC_HSE | (4u << 18), 0, 0, 48'000'000, 48'000'000, 48'000'000},
        {"HSI/2 x12", false, 10u << 18, 0, 0, 48'000'000, 48'000'000, 48'000'000},
        {"HSE/2 x12, APB /2", true, PLLSRC_HSE | (10u << 18), 1, 4u << 8, 48'000'000, 24'000'000, 48'000'000},
        {"HSI/2 x16 (1111)", false, 15u << 18, 0, 5u << 8, 64'000'000, 16'000'000, 32'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig t("stm32f030r8", board_options{c.hse});
        if (c.hse) {
            t.set(rcc_cr, HSEBYP);
            t.set(rcc_cr, HSEON);
            EXPECT_FALSE(t.rd(rcc_cr) & HSERDY) << "an external clock still takes a few of its cycles";
            ASSERT_TRUE(t.wait([&] { return t.rd(rcc_cr) & HSERDY; }, us(5)));
        }
        t.wr(flash_acr, 0x11);  // PRFTBE, one wait state
        t.wr(rcc_cfgr, c.pll | c.ppre);
        t.wr(rcc_cfgr2, c.prediv);  // after CFGR: its PLLXTPRE is PREDIV bit 0
        t.set(rcc_cr, PLLON);
        EXPECT_FALSE(t.rd(rcc_cr) & PLLRDY);
        const auto lock = t.wait([&] { return t.rd(rcc_cr) & PLLRDY; }, ms(1));
        ASSERT_TRUE(lock);
        EXPECT_GT(*lock, us(100)) << "the PLL locks in its own time";
        t.set(rcc_cfgr, SW_PLL);
        ASSERT_TRUE(t.wait([&] { return (t.rd(rcc_cfgr) & SWS) == SWS_PLL; }, us(1)));
        EXPECT_EQ(t.b.clock("SYSCLK"), c.sysclk);
        EXPECT_EQ(t.b.clock("HCLK"), c.sysclk);
        EXPECT_EQ(t.b.clock("PCLK"), c.pclk);
        EXPECT_EQ(t.b.clock("TIMPCLK"), c.timpclk);
        EXPECT_EQ(t.b.clock("USART1"), c.pclk) << "CFGR3 USART1SW 00: PCLK";
        EXPECT_EQ(t.b.clock("PCLK1"), 0u) << "the F3's names are not the F0's";
        const bool over = c.sysclk > 48'000'000;
        t.run(us(20));
        ASSERT_EQ(t.warnings.size(), over ? 2u : 0u);  // above the chip's 48 MHz, and one wait state too few
        if (over) {
            EXPECT_NE(t.warnings[1].find("48 MHz maximum"), std::string::npos) << t.warnings[1];
        }
    }
}

TEST(F0Rcc, AbsentHseNeverComesUpAndHsi14TakesItsStartUp)
{
    rig t("stm32f030r8", board_options{false});
    t.set(rcc_cr, HSEBYP);
    t.set(rcc_cr, HSEON);
    EXPECT_FALSE(t.wait([&] { return t.rd(rcc_cr) & HSERDY; }, ms(5)));

    EXPECT_EQ(t.b.clock("HSI14"), 0u);
    t.set(rcc_cr2, 1u);  // HSI14ON
    EXPECT_FALSE(t.rd(rcc_cr2) & 2u);
    ASSERT_TRUE(t.wait([&] { return t.rd(rcc_cr2) & 2u; }, us(2)));  // HSI14RDY
    EXPECT_EQ(t.b.clock("HSI14"), 14'000'000u);
}

// What the F3 has and the F0 has not is refused, naming the register.
TEST(F0Rcc, TheF3sBitsAreReserved)
{
    const struct {
        std::uint32_t address, value;
        const char* reg;
    } cases[] = {
        {rcc_cfgr, 4u << 11, "RCC_CFGR"},   // PPRE2
        {rcc_cfgr, 1u << 22, "RCC_CFGR"},   // USBPRE
        {rcc_cfgr2, 0x10u << 4, "RCC_CFGR2"},  // ADC12PRES
        {rcc_cfgr3, 1u << 16, "RCC_CFGR3"},  // USART2SW
    };
    for (const auto& c : cases) {
        rig t;
        try {
            t.wr(c.address, c.value);
            ADD_FAILURE() << c.reg << " took " << c.value;
        } catch (const bus_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reg), std::string::npos) << e.what();
        }
    }
    rig f3("stm32f302r8");
    EXPECT_THROW(f3.rd(rcc_cr2), bus_error) << "the F3 has no CR2";
}

TEST(F0Flash, OneWaitStateAtMostAndNeededAbove24MHz)
{
    rig t;
    EXPECT_THROW(t.wr(flash_acr, 0x12), bus_error) << "two wait states are reserved on the F0";
    EXPECT_THROW(t.wr(flash_acr, 0x18), bus_error) << "no half-cycle access on the F0";
    t.wr(flash_acr, 0x10);  // zero wait states
    t.wr(rcc_cfgr, 10u << 18);
    t.set(rcc_cr, PLLON);
    ASSERT_TRUE(t.wait([&] { return t.rd(rcc_cr) & PLLRDY; }, ms(1)));
    t.set(rcc_cfgr, SW_PLL);
    t.run(us(1));
    ASSERT_EQ(t.warnings.size(), 1u);
    EXPECT_NE(t.warnings[0].find("HCLK 48 MHz with 0 wait states"), std::string::npos) << t.warnings[0];
    EXPECT_EQ(t.rd(flash_acr), 0x30u) << "PRFTBS follows PRFTBE";
}

// ARMv6-M: no IABR, priorities a word at a time with two bits each, no STIR,
// no PRIGROUP, no configurable fault priorities or fault status.
TEST(F0Core, Armv6mRegisterSet)
{
    rig t;
    constexpr std::uint32_t iser = 0xE000E100, iabr = 0xE000E300, ipr = 0xE000E400, stir = 0xE000EF00,
                            aircr = 0xE000ED0C, shpr1 = 0xE000ED18, shpr3 = 0xE000ED20, cfsr = 0xE000ED28;
    t.wr(ipr + 4 * 7, 0xFFFFFFFFu);  // IRQ 28 to 31
    EXPECT_EQ(t.rd(ipr + 4 * 7), 0xC0C0C0C0u) << "two priority bits";
    t.wr(shpr3, 0x40800000u);  // SysTick, PendSV
    EXPECT_EQ(t.rd(shpr3), 0x40800000u);
    t.wr(iser, 1u << 28);
    EXPECT_EQ(t.rd(iser), 1u << 28);
    for (const std::uint32_t a : {iabr, stir, shpr1, cfsr})
        EXPECT_THROW(t.rd(a), bus_error) << std::hex << a;
    EXPECT_THROW(t.rd(ipr + 1, 1), bus_error) << "no byte access to IPR";
    EXPECT_THROW(t.wr(ipr, 0x40, 1), bus_error);
    EXPECT_THROW(t.wr(aircr, 0x05FA0300u), bus_error) << "no PRIGROUP";
}

// On every chip with this USART: a byte arriving while RDR is unread sets
// ORE, and then nothing is delivered, RDR read or not, until ORECF; with
// OVRDIS the newer byte replaces the unread one and ORE never rises.
TEST(UsartV2, OverrunBlocksReceptionUntilOrecfUnlessDisabled)
{
    constexpr std::uint32_t CR1 = usart2, CR3 = usart2 + 0x08, BRR = usart2 + 0x0C, ISR = usart2 + 0x1C,
                            ICR = usart2 + 0x20, RDR = usart2 + 0x24;
    constexpr std::uint32_t ORE = 1u << 3, RXNE = 1u << 5, OVRDIS = 1u << 12;
    const struct {
        const char* chip;
        std::uint32_t af;
    } chips[] = {{"stm32f302r8", 7}, {"stm32f030r8", 1}};
    for (const auto& c : chips) {
        for (const bool ovrdis : {false, true}) {
            SCOPED_TRACE(std::string(c.chip) + (ovrdis ? " OVRDIS" : " detection on"));
            rig t(c.chip);
            auto& term = t.b.add_part<serial_terminal>(t.b);
            t.set(rcc_ahbenr, 1u << 17);
            t.set(rcc_apb1enr, 1u << 17);
            t.wr(gpioa + 0x00, t.rd(gpioa) | (2u << 4) | (2u << 6));  // PA2, PA3 alternate
            t.wr(gpioa + 0x20, (c.af << 8) | (c.af << 12));
            t.wr(BRR, 69);  // 8 MHz HSI: 115942 baud
            t.wr(CR3, ovrdis ? OVRDIS : 0);
            t.wr(CR1, 0x0D);  // UE, RE, TE
            t.run(ms(1));
            auto receive = [&](const char* bytes) {
                term.send(bytes);
                t.run(us(100) * std::string(bytes).size());
            };

            receive("AB");
            EXPECT_TRUE(t.rd(ISR) & RXNE);
            EXPECT_EQ(bool(t.rd(ISR) & ORE), !ovrdis);
            EXPECT_EQ(t.rd(RDR, 2), ovrdis ? 'B' : 'A') << "kept, or replaced by the newer byte";
            EXPECT_FALSE(t.rd(ISR) & RXNE);

            receive("C");
            EXPECT_EQ(bool(t.rd(ISR) & RXNE), ovrdis) << "while ORE is set RXNE never rises";
            if (!ovrdis) {
                receive("DE");
                EXPECT_FALSE(t.rd(ISR) & RXNE);
                t.wr(ICR, ORE);  // ORECF
                EXPECT_FALSE(t.rd(ISR) & ORE);
                receive("F");
            }
            ASSERT_TRUE(t.rd(ISR) & RXNE);
            EXPECT_EQ(t.rd(RDR, 2), ovrdis ? 'C' : 'F');
            EXPECT_FALSE(t.rd(ISR) & ORE);
        }
    }
}
