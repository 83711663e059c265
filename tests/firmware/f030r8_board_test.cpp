// The board layer of the STM32F030R8 programs run against a register file:
// the clock it builds with and without the ST-LINK's clock, the console
// USART with overrun detection off, and the pins of the LEDs and the key.
#include "Config.h"
#include "stm32f0xx.h"

#include <gtest/gtest.h>

#include "register_file.h"

#include <vector>

namespace {

constexpr uint32_t c_wCR = 0x40021000, c_wCFGR = 0x40021004, c_wAHBENR = 0x40021014, c_wAPB1ENR = 0x4002101C,
                   c_wACR = 0x40022000;
constexpr uint32_t c_wGpioA = 0x48000000, c_wGpioC = 0x48000800, c_wUsart2 = 0x40004400;

// The board after reset (RM0360 reset values), with or without the
// external clock on PF0
register_file& reset_board(register_file& f, bool bHse)
{
    f.size_of = [](uint32_t wAddr) { return wAddr == 0x40004424 || wAddr == 0x40004428 ? 2u : 4u; };
    give_rcc_hardware(f, bHse);
    f.at(c_wCR) = RCC_CR_HSION | 0x80u;
    f.at(c_wAHBENR) = RCC_AHBPeriph_SRAM | RCC_AHBPeriph_FLITF;
    f.at(c_wGpioA + 0x00) = 0x28000000;  // PA13, PA14: the debug port
    f.at(c_wGpioA + 0x08) = 0x0C000000;
    f.at(c_wGpioA + 0x0C) = 0x24000000;
    f.at(c_wUsart2 + 0x1C) = USART_ISR_TXE | USART_ISR_TC;
    g_ptFile = &f;
    return f;
}

// The last write to wAddr before position iEnd of the log (0 if none)
uint32_t value_before(const register_file& f, uint32_t wAddr, size_t iEnd)
{
    uint32_t wValue = 0;
    for (size_t i = 0; i < iEnd && i < f.log.size(); ++i)
        if (f.log[i].bWrite && f.log[i].wAddr == wAddr)
            wValue = f.log[i].wValue;
    return wValue;
}

}  // namespace

TEST(F030R8Board, ClockIs48MHzFromEitherSource)
{
    const struct {
        bool bHse;
        uint32_t wPll;  // PLLSRC and PLLMUL at the end
        uint32_t wCrOn; // oscillator bits left on
    } cases[] = {
        {true, RCC_CFGR_PLLSRC_HSE_PREDIV | RCC_CFGR_PLLMUL6, RCC_CR_HSEON | RCC_CR_HSEBYP},
        {false, RCC_CFGR_PLLSRC_HSI_DIV2 | RCC_CFGR_PLLMUL12, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bHse ? "with the ST-LINK clock" : "without it");
        register_file f;
        reset_board(f, c.bHse);
        system_init();

        const uint32_t wCfgr = f.at(c_wCFGR);
        EXPECT_EQ(wCfgr & (RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL), c.wPll);
        EXPECT_EQ(wCfgr & (RCC_CFGR_HPRE | RCC_CFGR_PPRE), 0u) << "AHB and APB undivided";
        EXPECT_EQ(wCfgr & RCC_CFGR_SW, RCC_CFGR_SW_PLL);
        EXPECT_EQ(f.at(c_wCR) & (RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_PLLON), c.wCrOn | RCC_CR_PLLON);
        EXPECT_EQ(SystemCoreClock, 48000000u);
        EXPECT_EQ(f.at(c_wUsart2 + 0x0C), 417u) << "115200 baud from 48 MHz";

        // The bypass is set while HSEON is still 0; without HSERDY the wait
        // gives up after its polls
        const size_t iByp = f.first_write(c_wCR, RCC_CR_HSEBYP);
        ASSERT_LT(iByp, f.log.size());
        EXPECT_EQ(f.log[iByp].wValue & RCC_CR_HSEON, 0u);
        if (!c.bHse) {
            // reads of CR from HSEON on until it is switched off again
            const size_t iOn = f.first_write(c_wCR, RCC_CR_HSEON);
            size_t nReads = 0;
            for (size_t i = iOn + 1; i < f.log.size() && !(f.log[i].bWrite && f.log[i].wAddr == c_wCR); ++i)
                nReads += f.log[i].wAddr == c_wCR ? 1 : 0;
            EXPECT_EQ(nReads, size_t{HSE_STARTUP_TIMEOUT} + 2) << "the polls, the decision, the read of the RMW";
        }

        // One wait state and the PLL set up before the PLL starts; the PLL
        // locked before SYSCLK switches to it
        const size_t iPllOn = f.first_write(c_wCR, RCC_CR_PLLON);
        const size_t iSwitch = f.first_write(c_wCFGR, RCC_CFGR_SW_PLL);
        EXPECT_EQ(value_before(f, c_wACR, iSwitch), FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY);
        EXPECT_EQ(value_before(f, c_wCFGR, iPllOn) & RCC_CFGR_PLLMUL, c.wPll & RCC_CFGR_PLLMUL);
        EXPECT_LT(iPllOn, iSwitch);
        bool bLocked = false;
        for (size_t i = iPllOn; i < iSwitch; ++i)
            bLocked |= !f.log[i].bWrite && f.log[i].wAddr == c_wCR && (f.log[i].wValue & RCC_CR_PLLRDY) != 0;
        EXPECT_TRUE(bLocked);
    }
    g_ptFile = nullptr;
}

TEST(F030R8Board, ConsoleUsartAndPins)
{
    register_file f;
    reset_board(f, true);
    system_init();

    // USART2: clocked first, 8N1, both directions, overrun detection
    // written off while UE is still 0
    EXPECT_EQ(f.at(c_wAPB1ENR), RCC_APB1ENR_USART2EN);
    EXPECT_LT(f.first_write(c_wAPB1ENR, RCC_APB1ENR_USART2EN), f.first_write(c_wUsart2 + 0x00));
    EXPECT_EQ(f.at(c_wUsart2 + 0x00), USART_CR1_UE | USART_CR1_RE | USART_CR1_TE);
    EXPECT_EQ(f.at(c_wUsart2 + 0x04), 0u);
    EXPECT_EQ(f.at(c_wUsart2 + 0x08), USART_CR3_OVRDIS);
    EXPECT_LT(f.first_write(c_wUsart2 + 0x08, USART_CR3_OVRDIS), f.first_write(c_wUsart2 + 0x00, USART_CR1_UE));

    // Ports A and C clocked before their first set-up; the debug pins kept
    EXPECT_EQ(f.at(c_wAHBENR), 0x000A0014u);
    EXPECT_LT(f.first_write(c_wAHBENR, RCC_AHBPeriph_GPIOA | RCC_AHBPeriph_GPIOC), f.first_write(c_wGpioA));
    const struct {
        const char* name;
        uint32_t wAddr, wValue;
    } regs[] = {
        {"GPIOA MODER: PA2, PA3 AF, PA5 output", c_wGpioA + 0x00, 0x280004A0},
        {"GPIOA OTYPER: push-pull", c_wGpioA + 0x04, 0},
        {"GPIOA OSPEEDR: low speed", c_wGpioA + 0x08, 0x0C000000},
        {"GPIOA PUPDR: pull-up on PA2", c_wGpioA + 0x0C, 0x24000010},
        {"GPIOA AFRL: PA2, PA3 on AF1", c_wGpioA + 0x20, 0x00001100},
        {"GPIOC MODER: PC5, PC8, PC9 outputs, PC13 input", c_wGpioC + 0x00, 0x00050400},
        {"GPIOC OTYPER: push-pull", c_wGpioC + 0x04, 0},
        {"GPIOC PUPDR: pull-up on PC13", c_wGpioC + 0x0C, 0x04000000},
    };
    for (const auto& r : regs)
        EXPECT_EQ(f.at(r.wAddr), r.wValue) << r.name;
    EXPECT_TRUE(f.writes_to(c_wGpioA + 0x18).empty() && f.writes_to(c_wGpioC + 0x18).empty())
        << "the LEDs keep their reset level";

    // SysTick on HCLK/8 for the delays; the whole set-up masked
    EXPECT_EQ(f.at(0xE000E010) & SysTick_CTRL_CLKSOURCE_Msk, 0u);
    EXPECT_EQ(f.masks, (std::vector<bool>{true, false}));
    g_ptFile = nullptr;
}
