// The STM32F401RE's own models at register level: the RCC's main PLL from
// HSI or the board's 8 MHz HSE with the clocks it publishes, its lock time,
// range and limit warnings and refusals; the flash wait states; ports
// without BRR; and the older USART's SR/DR clear sequences against the
// terminal. Addresses and bits are RM0368's, written apart from the models.
#include "models/stm32_usart_v1.h"
#include "models/stm32f4_rcc.h"
#include "parts/serial_terminal.h"
#include "vboard/board.h"
#include "vboard/chips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace vboard;

namespace {

constexpr std::uint32_t rcc = 0x40023800, rcc_cr = rcc + 0x00, rcc_pllcfgr = rcc + 0x04, rcc_cfgr = rcc + 0x08,
                        rcc_apb1rstr = rcc + 0x20, rcc_ahb1enr = rcc + 0x30, rcc_apb1enr = rcc + 0x40,
                        rcc_dckcfgr = rcc + 0x8C;
constexpr std::uint32_t flash_acr = 0x40023C00, flash_keyr = 0x40023C04;
constexpr std::uint32_t gpioa = 0x40020000;
constexpr std::uint32_t usart2 = 0x40004400, SR = usart2 + 0x00, DR = usart2 + 0x04, BRR = usart2 + 0x08,
                        CR1 = usart2 + 0x0C;

constexpr std::uint32_t HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18, PLLON = 1u << 24,
                        PLLRDY = 1u << 25, PLLSRC_HSE = 1u << 22;
constexpr std::uint32_t ORE = 1u << 3, IDLE = 1u << 4, RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7;
constexpr std::uint32_t UE = 1u << 13, TE = 1u << 3, RE = 1u << 2, OVER8 = 1u << 15;

// PLLCFGR from the dividers as the manual counts them (P 2, 4, 6, 8)
constexpr std::uint32_t pllcfgr(std::uint32_t m, std::uint32_t n, std::uint32_t p, std::uint32_t q, bool hse)
{
    return m | (n << 6) | ((p / 2 - 1) << 16) | (hse ? PLLSRC_HSE : 0) | (q << 24);
}

struct f401 {
    board b;
    std::vector<std::string> warnings;
    explicit f401(board_options o = {}) : b("stm32f401re", o)
    {
        build_chip(b);
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }
    std::uint32_t rd(std::uint32_t a) { return b.bus().read(a, 4); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write(a, v, 4); }
    void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
    void run(time_ps dt) { b.sched().advance_to(b.now() + dt); }
    stm32f4_rcc& the_rcc() { return b.block<stm32f4_rcc>("RCC"); }

    // The reset path's clock set-up: HSE in bypass when asked (bounded
    // polls), the PLL, wait states, then the switch. Returns the PLL's lock time.
    time_ps pll_setup(bool hse, std::uint32_t cfg, std::uint32_t prescalers, std::uint32_t latency)
    {
        if (hse) {
            set(rcc_cr, HSEBYP);
            set(rcc_cr, HSEON);
            for (unsigned polls = 0; polls < 20480 && !(rd(rcc_cr) & HSERDY); ++polls)
                run(ns(200));
        }
        wr(rcc_cfgr, prescalers);
        wr(rcc_pllcfgr, cfg);
        set(rcc_cr, PLLON);
        const time_ps on = b.now();
        while (!(rd(rcc_cr) & PLLRDY))
            b.sched().advance_to(*the_rcc().poll_hint(0x00));
        const time_ps lock = b.now() - on;
        wr(flash_acr, (7u << 8) | latency);
        wr(rcc_cfgr, prescalers | 2u);
        run(us(20));  // the switch, and long enough for a lasting state to count
        return lock;
    }
};

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& w : v)
        s += w + "\n";
    return s;
}

}  // namespace

TEST(F401Rcc, ClockTreesFromThePllWithTheirWarnings)
{
    constexpr std::uint32_t apb1_div2 = 4u << 10, apb1_div4 = 5u << 10;
    const struct {
        const char* name;
        bool hse;
        std::uint32_t cfg, prescalers, latency;
        bool timpre;
        std::uint64_t sysclk, pclk1, pclk2, tim1, pll48;
        std::vector<std::string> warnings;  // each must appear, and nothing else
    } cases[] = {
        {"the template's constants on the board's 8 MHz HSE", true, pllcfgr(25, 336, 4, 7, true), apb1_div2, 2, false,
         26'880'000, 13'440'000, 26'880'000, 26'880'000, 15'360'000,
         {"PLL input 0.32 MHz (HSE 8 MHz / PLLM 25) is outside the VCO's 1 to 2 MHz",
          "PLL VCO 107.52 MHz (x PLLN 336) is outside 192 to 432 MHz"}},
        {"HSI / 16 x 336 / 4", false, pllcfgr(16, 336, 4, 7, false), apb1_div2, 2, false, 84'000'000, 42'000'000,
         84'000'000, 84'000'000, 48'000'000, {}},
        {"the board's HSE / 8 x 336 / 4", true, pllcfgr(8, 336, 4, 7, true), apb1_div2, 2, false, 84'000'000,
         42'000'000, 84'000'000, 84'000'000, 48'000'000, {}},
        {"TIMPRE: timers on HCLK with APB1 / 4", false, pllcfgr(16, 336, 4, 7, false), apb1_div4, 2, true,
         84'000'000, 21'000'000, 84'000'000, 84'000'000, 48'000'000, {}},
        {"one wait state too few", false, pllcfgr(16, 336, 4, 7, false), apb1_div2, 1, false, 84'000'000,
         42'000'000, 84'000'000, 84'000'000, 48'000'000, {"FLASH: HCLK 84 MHz with 1 wait states"}},
        {"beyond the datasheet's maxima", false, pllcfgr(16, 384, 4, 8, false), apb1_div2, 3, false, 96'000'000,
         48'000'000, 96'000'000, 96'000'000, 48'000'000,
         {"SYSCLK 96 MHz exceeds its 84 MHz maximum", "PCLK1 48 MHz exceeds its 42 MHz maximum",
          "PCLK2 96 MHz exceeds its 84 MHz maximum"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f401 t;
        EXPECT_EQ(t.b.clock("SYSCLK"), 16'000'000u) << "HSI out of reset";
        if (c.timpre)
            t.wr(rcc_dckcfgr, 1u << 24);
        const time_ps lock = t.pll_setup(c.hse, c.cfg, c.prescalers, c.latency);
        EXPECT_EQ(lock, us(100)) << "tLOCK";
        EXPECT_EQ(t.rd(rcc_cfgr) & 0xCu, 0x8u) << "SWS: PLL";
        EXPECT_EQ(t.b.clock("SYSCLK"), c.sysclk);
        EXPECT_EQ(t.b.clock("HCLK"), c.sysclk);
        EXPECT_EQ(t.b.clock("PCLK1"), c.pclk1);
        EXPECT_EQ(t.b.clock("PCLK2"), c.pclk2);
        EXPECT_EQ(t.b.clock("TIMPCLK1"), c.tim1);
        EXPECT_EQ(t.b.clock("PLL48"), c.pll48);
        EXPECT_EQ(t.warnings.size(), c.warnings.size()) << joined(t.warnings);
        for (const auto& w : c.warnings)
            EXPECT_NE(joined(t.warnings).find(w), std::string::npos) << w << "\nin:\n" << joined(t.warnings);
    }
}

// The reset path counts its polls of HSERDY: an absent HSE must not let it skip ahead.
TEST(F401Rcc, AbsentHseNeverReadiesAndCannotBeSkipped)
{
    f401 t(board_options{false});
    t.set(rcc_cr, HSEBYP);
    t.set(rcc_cr, HSEON);
    t.run(ms(50));
    EXPECT_FALSE(t.rd(rcc_cr) & HSERDY);
    EXPECT_FALSE(t.the_rcc().poll_hint(0x00).has_value());
    EXPECT_EQ(t.b.clock("SYSCLK"), 16'000'000u);
}

TEST(F401Rcc, MisusesAreRefusedOrWarned)
{
    const struct {
        const char* name;
        std::function<void(f401&)> act;
        const char* error;    // the run stops with this, or
        const char* warning;  // it goes on with this warning
    } cases[] = {
        {"PLLON with PLLM 1",
         [](f401& t) {
             t.wr(rcc_pllcfgr, pllcfgr(1, 336, 4, 7, false));
             t.set(rcc_cr, PLLON);
         },
         "wrong configuration", nullptr},
        {"SW 11", [](f401& t) { t.wr(rcc_cfgr, 3u); }, "SW = 11", nullptr},
        {"PLLI2SON, not modelled", [](f401& t) { t.set(rcc_cr, 1u << 26); }, "not modelled", nullptr},
        {"PLLCFGR while the PLL runs",
         [](f401& t) {
             t.set(rcc_cr, PLLON);
             t.wr(rcc_pllcfgr, pllcfgr(16, 336, 4, 7, false));
             EXPECT_EQ(t.rd(rcc_pllcfgr), 0x24003010u);
         },
         nullptr, "RCC_PLLCFGR written while the PLL is on"},
        {"HSE off under a PLL running on it",
         [](f401& t) {
             t.pll_setup(true, pllcfgr(8, 336, 4, 7, true), 4u << 10, 2);
             t.wr(rcc_cr, t.rd(rcc_cr) & ~HSEON);
             EXPECT_TRUE(t.rd(rcc_cr) & HSERDY);
         },
         nullptr, "HSEON cannot be cleared"},
        {"a flash key", [](f401& t) { t.wr(flash_keyr, 0x45670123); }, "flash programming is not modelled", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f401 t;
        if (c.error) {
            try {
                c.act(t);
                ADD_FAILURE() << "did not stop";
            } catch (const bus_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            c.act(t);
            EXPECT_NE(joined(t.warnings).find(c.warning), std::string::npos) << joined(t.warnings);
        }
    }
}

// A port of the F401 has no BRR: BSRR's upper half resets pins, and the
// F0/F3 register's address is no register at all.
TEST(F401Gpio, NoBrrBsrrSetsAndResets)
{
    f401 t;
    t.set(rcc_ahb1enr, 1u);                       // GPIOAEN
    t.wr(gpioa + 0x00, 0xA8000000u | (1u << 10));  // PA5 output
    pin& pa5 = t.b.pin_at("PA5");
    t.wr(gpioa + 0x18, 1u << 5);
    EXPECT_TRUE(pa5.level());
    t.wr(gpioa + 0x18, 1u << 21);
    EXPECT_FALSE(pa5.level());
    EXPECT_THROW(t.wr(gpioa + 0x28, 1u << 5), bus_error);
    EXPECT_THROW(t.rd(gpioa + 0x28), bus_error);
}

namespace {

// USART2 on PA2/PA3 (AF7) from HSI: PCLK1 16 MHz.
struct f401_console : f401 {
    explicit f401_console(std::uint32_t brr = 139, std::uint32_t mode = TE)
        : term(b.add_part<serial_terminal>(b))
    {
        set(rcc_ahb1enr, 1u);
        set(rcc_apb1enr, 1u << 17);
        wr(gpioa + 0x00, 0xA8000000u | (2u << 4) | (2u << 6));
        wr(gpioa + 0x20, (7u << 8) | (7u << 12));
        wr(BRR, brr);
        wr(CR1, UE | mode);
        run(ms(1));  // past the idle frame
    }
    stm32_usart_v1& usart() { return b.block<stm32_usart_v1>("USART2"); }
    // fputc: wait for TC, then write DR.
    void put(char c)
    {
        while (!(rd(SR) & TC)) {
            ASSERT_TRUE(usart().poll_hint(0x00).has_value());
            b.sched().advance_to(*usart().poll_hint(0x00));
        }
        wr(DR, static_cast<std::uint8_t>(c));
    }
    serial_terminal& term;
};

}  // namespace

// The rate the terminal measures is PCLK1 / USARTDIV, with the fraction in
// sixteenths, or eighths with OVER8; a rate 2 % off still reads, half does not.
TEST(F401Usart, RateFromBrrAsTheTerminalSeesIt)
{
    const struct {
        const char* name;
        std::uint32_t brr;
        bool over8;
        double baud;
        bool readable;
    } cases[] = {
        {"by 16: 8.6875", 139, false, 16e6 / 139, true},
        {"by 8: 17.375", (17u << 4) | 3u, true, 16e6 / (8 * 17.375), true},
        {"half the rate", 278, false, 16e6 / 278, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f401_console t(c.brr);
        if (c.over8) {
            t.wr(CR1, 0);
            t.wr(CR1, UE | TE | OVER8);
            t.run(ms(1));
        }
        EXPECT_NEAR(t.usart().baud(), c.baud, 0.5);
        for (char ch : std::string("Hi!"))
            t.put(ch);
        t.run(ms(2));
        if (c.readable) {
            EXPECT_EQ(t.term.shown(), "Hi!");
            ASSERT_TRUE(t.term.last_measured_baud().has_value());
            EXPECT_NEAR(*t.term.last_measured_baud(), c.baud, c.baud * 0.001);
        } else {
            EXPECT_NE(t.term.shown(), "Hi!");
        }
    }
}

// TC clears only on a read of SR that saw it followed by a write of DR; a
// write alone leaves it set, so a poll on TC would run into the next frame.
TEST(F401Usart, TcClearsOnSrReadThenDrWrite)
{
    for (const bool read_sr_first : {true, false}) {
        SCOPED_TRACE(read_sr_first ? "SR read, then DR written" : "DR written alone");
        f401_console t;
        ASSERT_EQ(t.rd(SR) & (TC | TXE), TC | TXE);
        if (!read_sr_first)
            t.rd(DR);  // ends any sequence
        t.wr(DR, 'x');
        EXPECT_EQ(bool(t.rd(SR) & TC), !read_sr_first);
        t.run(us(100));  // a frame is 86.9 us
        EXPECT_EQ(t.rd(SR) & (TC | TXE), TC | TXE);
        EXPECT_EQ(t.term.shown(), "x");
    }
}

// RXNE clears on a DR read; a byte that finds RXNE still set is lost and
// sets ORE, which clears on a read of SR followed by a read of DR, as IDLE does.
TEST(F401Usart, ReceiveOverrunAndTheReadSequence)
{
    f401_console t(139, TE | RE);
    t.term.send("A");
    t.run(us(100));
    ASSERT_TRUE(t.rd(SR) & RXNE);
    EXPECT_EQ(t.rd(DR), 'A');
    EXPECT_FALSE(t.rd(SR) & RXNE);
    t.run(us(100));  // a frame time of idle line
    ASSERT_TRUE(t.rd(SR) & IDLE);
    t.rd(DR);
    EXPECT_FALSE(t.rd(SR) & IDLE) << "IDLE clears on SR then DR";

    t.term.send("XYZ");
    t.run(us(300));
    EXPECT_EQ(t.rd(SR) & (RXNE | ORE), RXNE | ORE);
    EXPECT_EQ(t.rd(DR), 'X') << "DR keeps the unread byte";
    EXPECT_EQ(t.rd(SR) & (RXNE | ORE), 0u) << "the SR read before DR cleared ORE";

    t.term.send("QR");
    t.run(us(300));
    t.rd(DR);  // DR read without an SR read first: ORE stays
    EXPECT_TRUE(t.rd(SR) & ORE);
    EXPECT_FALSE(t.rd(SR) & RXNE);
}

// A debugger reading SR and DR starts no clearing sequence and takes no
// byte: the program's own SR-then-DR still finds RXNE and ORE as they were.
TEST(F401Usart, DebuggerPeeksLeaveTheReadSequenceAlone)
{
    f401_console t(139, TE | RE);
    t.term.send("XYZ");
    t.run(us(300));
    ASSERT_EQ(t.b.bus().peek(SR, 4) & (RXNE | ORE), RXNE | ORE);
    EXPECT_EQ(t.b.bus().peek(DR, 4), 'X');
    EXPECT_EQ(t.b.bus().peek(SR, 4) & (RXNE | ORE), RXNE | ORE) << "a peek of DR cleared a flag";
    t.rd(DR);  // without an SR read of its own: ORE stays
    EXPECT_TRUE(t.rd(SR) & ORE) << "the debugger's SR read armed the clearing sequence";
}
