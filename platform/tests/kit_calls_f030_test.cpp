// The kit calls of the STM32F030x8 against a register file: the clock tree
// read back from RCC, the reset tree SystemInit leaves, and what differs
// from the F3 in the shared USART and clock-gate calls.
#include "stm32f0xx.h"

#include <gtest/gtest.h>

#include "register_file.h"

#include <vector>

namespace {

// Words everywhere, halfwords for the data registers of the USARTs
unsigned f030_size(uint32_t wAddr)
{
    const uint32_t wOff = wAddr & 0x3FFu;
    const bool bUsart = (wAddr & ~0x3FFu) == 0x40004400u || (wAddr & ~0x3FFu) == 0x40013800u;
    return bUsart && (wOff == 0x24u || wOff == 0x28u) ? 2u : 4u;
}

class KitF030 : public ::testing::Test {
protected:
    void SetUp() override
    {
        file.size_of = f030_size;
        g_ptFile = &file;
    }
    void TearDown() override { g_ptFile = nullptr; }
    register_file file;
};

constexpr uint32_t c_wCR = 0x40021000, c_wCFGR = 0x40021004, c_wCFGR2 = 0x4002102C, c_wCFGR3 = 0x40021030,
                   c_wCR2 = 0x40021034;

}  // namespace

TEST_F(KitF030, ClockFrequenciesComeFromTheRegisters)
{
    const struct {
        const char* name;
        uint32_t wCfgr;  // as read, SWS included
        uint32_t wCfgr2, wCfgr3;
        uint32_t wSysclk, wHclk, wPclk, wUsart1;
    } cases[] = {
        {"HSE x6", RCC_CFGR_PLLSRC_HSE_PREDIV | RCC_CFGR_PLLMUL6 | RCC_CFGR_SWS_PLL, 0, 0,
         48000000, 48000000, 48000000, 48000000},
        {"HSI/2 x12", RCC_CFGR_PLLMUL12 | RCC_CFGR_SWS_PLL, 0, 0, 48000000, 48000000, 48000000, 48000000},
        {"HSI after reset", 0, 0, 0, 8000000, 8000000, 8000000, 8000000},
        {"HSE direct, AHB /2, APB /4", RCC_CFGR_SWS_HSE | RCC_CFGR_HPRE_DIV2 | RCC_CFGR_PPRE_DIV4, 0, 0,
         8000000, 4000000, 1000000, 1000000},
        {"HSE /2 x16: PREDIV divides, 1111 is x16 too", RCC_CFGR_PLLSRC_HSE_PREDIV | RCC_CFGR_PLLMUL | RCC_CFGR_SWS_PLL,
         RCC_CFGR2_PREDIV_DIV2, 0, 64000000, 64000000, 64000000, 64000000},
        {"a PREDIV ignored on HSI/2", RCC_CFGR_PLLMUL6 | RCC_CFGR_SWS_PLL, RCC_CFGR2_PREDIV_DIV2, 0,
         24000000, 24000000, 24000000, 24000000},
        {"SW asks for the PLL, SWS still HSI", RCC_CFGR_PLLMUL12 | RCC_CFGR_SW_PLL, 0, 0,
         8000000, 8000000, 8000000, 8000000},
        {"USART1 on SYSCLK, APB /2", RCC_CFGR_PLLMUL12 | RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE_DIV2, 0, 1,
         48000000, 48000000, 24000000, 48000000},
        {"USART1 on LSE", 0, 0, 2, 8000000, 8000000, 8000000, 32768},
        {"USART1 on HSI", RCC_CFGR_PLLMUL12 | RCC_CFGR_SWS_PLL, 0, 3, 48000000, 48000000, 48000000, 8000000},
    };
    for (const auto& c : cases) {
        file.at(c_wCFGR) = c.wCfgr;
        file.at(c_wCFGR2) = c.wCfgr2;
        file.at(c_wCFGR3) = c.wCfgr3;

        RCC_ClocksTypeDef tRCC;
        RCC_GetClocksFreq(&tRCC);
        EXPECT_EQ(tRCC.SYSCLK_Frequency, c.wSysclk) << c.name;
        EXPECT_EQ(tRCC.HCLK_Frequency, c.wHclk) << c.name;
        EXPECT_EQ(tRCC.PCLK_Frequency, c.wPclk) << c.name;
        EXPECT_EQ(tRCC.USART1CLK_Frequency, c.wUsart1) << c.name;
        EXPECT_EQ(tRCC.USART2CLK_Frequency, c.wPclk) << c.name << ": USART2 has no clock switch";

        SystemCoreClockUpdate();
        EXPECT_EQ(SystemCoreClock, c.wHclk) << c.name;
    }
}

TEST_F(KitF030, SystemInitLeavesTheResetTree)
{
    give_rcc_hardware(file, true);
    // what a debugger reset can leave: the PLL from the bypassed HSE driving
    // SYSCLK, MCO out, a PREDIV, USART1 on SYSCLK, HSI14 on
    file.at(c_wCR) = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON | 0x80u;
    file.at(c_wCFGR) = RCC_CFGR_PLLSRC_HSE_PREDIV | RCC_CFGR_PLLMUL6 | RCC_CFGR_SW_PLL | RCC_CFGR_PPRE_DIV2 |
                       RCC_CFGR_MCO | RCC_CFGR_ADCPRE;
    file.at(c_wCFGR2) = RCC_CFGR2_PREDIV_DIV2;
    file.at(c_wCFGR3) = 1;
    file.at(c_wCR2) = RCC_CR2_HSI14ON;
    file.at(0x40021008) = 0x00FF0000u;

    SystemInit();

    EXPECT_EQ(file.at(c_wCR) & ~RCC_CR_HSIRDY, RCC_CR_HSION | 0x80u) << "HSI trim kept, everything else off";
    EXPECT_EQ(file.at(c_wCFGR) & ~RCC_CFGR_SWS, 0u);
    EXPECT_EQ(file.at(c_wCFGR2), 0u);
    EXPECT_EQ(file.at(c_wCFGR3), 0u);
    EXPECT_EQ(file.at(c_wCR2), 0u);
    EXPECT_EQ(file.at(0x40021008), 0u) << "RCC interrupts off";

    // PLLON cannot be cleared while the PLL drives SYSCLK: the switch back to
    // HSI is seen first; HSEBYP is cleared only once HSEON reads 0
    size_t iSwitched = file.log.size();
    for (size_t i = 0; i < file.log.size(); ++i)
        if (!file.log[i].bWrite && file.log[i].wAddr == c_wCFGR && (file.log[i].wValue & RCC_CFGR_SWS) == 0) {
            iSwitched = i;
            break;
        }
    size_t iPllOff = file.log.size(), iBypOff = file.log.size();
    for (size_t i = 0; i < file.log.size(); ++i) {
        const bus_access& a = file.log[i];
        if (!a.bWrite || a.wAddr != c_wCR)
            continue;
        if (iPllOff == file.log.size() && (a.wValue & RCC_CR_PLLON) == 0)
            iPllOff = i;
        if (iBypOff == file.log.size() && (a.wValue & RCC_CR_HSEBYP) == 0) {
            iBypOff = i;
            EXPECT_EQ(a.wValue & RCC_CR_HSEON, 0u) << "HSEBYP written while HSE is still on";
        }
    }
    EXPECT_LT(iSwitched, iPllOff);
    EXPECT_LT(iPllOff, file.log.size());
    EXPECT_LT(iBypOff, file.log.size());

    RCC_ClocksTypeDef tRCC;
    RCC_GetClocksFreq(&tRCC);
    EXPECT_EQ(tRCC.HCLK_Frequency, 8000000u);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 8000000u);
    EXPECT_EQ(file.reads_of(0xE000ED08) + file.writes_to(0xE000ED08).size(), 0u) << "the Cortex-M0 has no VTOR";
}

TEST_F(KitF030, UsartDivisorDataWidthAndOverrunDetection)
{
    const struct {
        uint32_t wCfgr;
        uint32_t wBrr;
    } cases[] = {
        {RCC_CFGR_PLLMUL12 | RCC_CFGR_SWS_PLL, 417},  // 48 MHz: 416.7 rounds up
        {0, 69},                                       // 8 MHz: 69.4 rounds down
        {RCC_CFGR_PLLMUL12 | RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE_DIV2, 208},  // 24 MHz: 208.3
    };
    for (const auto& c : cases) {
        file.at(c_wCFGR) = c.wCfgr;
        USART_InitTypeDef tUSART{115200, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No,
                                 USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
        USART_Init(USART2, &tUSART);
        EXPECT_EQ(file.at(0x4000440C), c.wBrr) << std::hex << "CFGR " << c.wCfgr;
    }

    // RDR and TDR are halfword accesses (the size check of the file)
    file.at(0x40004424) = 0x0179;
    EXPECT_EQ(USART_ReceiveData(USART2), 0x179);
    USART_SendData(USART2, 0x0A5);
    EXPECT_EQ(file.at(0x40004428), 0x0A5u);

    file.at(0x40004408) = USART_CR3_RTSE | USART_CR3_CTSE;
    USART_OverrunDetectionConfig(USART2, USART_OVRDetection_Disable);
    EXPECT_EQ(file.at(0x40004408), USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_OVRDIS);
    USART_OverrunDetectionConfig(USART2, USART_OVRDetection_Enable);
    EXPECT_EQ(file.at(0x40004408), USART_CR3_RTSE | USART_CR3_CTSE);
}

TEST_F(KitF030, ClockGatesTouchOnlyTheirBits)
{
    file.at(0x40021014) = RCC_AHBPeriph_SRAM | RCC_AHBPeriph_FLITF;  // reset value
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOA | RCC_AHBPeriph_GPIOC, ENABLE);
    EXPECT_EQ(file.at(0x40021014), 0x000A0014u);
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOA, DISABLE);
    EXPECT_EQ(file.at(0x40021014), 0x00080014u);

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART2, ENABLE);
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
    EXPECT_EQ(file.at(0x4002101C), 1u << 17);
    EXPECT_EQ(file.at(0x40021018), 1u << 14);
}
