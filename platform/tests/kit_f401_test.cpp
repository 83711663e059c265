// The kit calls and system file of the STM32F401xx against a register file:
// the clock SystemInit reaches with and without the HSE, the frequencies
// read back from RCC, and the older USART IP and the GPIO at their F4
// addresses.
#include "stm32f4xx.h"

#include <gtest/gtest.h>

#include "register_file.h"

namespace {

class KitF401 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Words everywhere, but bytes for the NVIC and system handler
        // priorities, as the core allows
        file.size_of = [](uint32_t wAddr) {
            return (wAddr >= 0xE000E400 && wAddr < 0xE000E4F0) || (wAddr >= 0xE000ED18 && wAddr < 0xE000ED24) ? 1u
                                                                                                             : 4u;
        };
        g_ptFile = &file;
    }
    void TearDown() override { g_ptFile = nullptr; }
    register_file file;
};

constexpr uint32_t c_wRccCr = 0x40023800, c_wRccPllcfgr = 0x40023804, c_wRccCfgr = 0x40023808;
constexpr uint32_t c_wFlashAcr = 0x40023C00;

// RCC as the hardware shows it: ready flags follow their enables, SWS
// follows SW
void give_f4_rcc_hardware(register_file& f, bool bHse)
{
    f.behaviour[c_wRccCr] = [bHse](uint32_t v) {
        v &= ~(RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY);
        if (v & RCC_CR_HSION)
            v |= RCC_CR_HSIRDY;
        if ((v & RCC_CR_HSEON) && bHse)
            v |= RCC_CR_HSERDY;
        if (v & RCC_CR_PLLON)
            v |= RCC_CR_PLLRDY;
        return v;
    };
    f.behaviour[c_wRccCfgr] = [](uint32_t v) { return (v & ~RCC_CFGR_SWS) | ((v & RCC_CFGR_SW) << 2); };
}

// Index in the log of the first write to wAddr that passes the test
template <typename Pred>
size_t first_write(const register_file& f, uint32_t wAddr, Pred pred)
{
    for (size_t i = 0; i < f.log.size(); ++i)
        if (f.log[i].bWrite && f.log[i].wAddr == wAddr && pred(f.log[i].wValue))
            return i;
    return f.log.size();
}

// PLL fields: M, N, P (2, 4, 6, 8), source
constexpr uint32_t pll(uint32_t wM, uint32_t wN, uint32_t wP, uint32_t wSrc)
{
    return wM | (wN << RCC_PLLCFGR_PLLN_Pos) | ((wP / 2U - 1U) << RCC_PLLCFGR_PLLP_Pos) | wSrc;
}

}  // namespace

// ---------------------------------------------------------------- clock

TEST_F(KitF401, SystemInitReachesTheClockOfItsHse)
{
    for (bool bHse : {true, false}) {
        register_file f;
        g_ptFile = &f;
        give_f4_rcc_hardware(f, bHse);
        // the state a debugger reset can leave: PLL running, clock outputs on
        f.at(c_wRccCr) = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_PLLON;
        f.at(c_wRccCfgr) = RCC_CFGR_SW_PLL | RCC_CFGR_PPRE1_DIV4 | RCC_CFGR_MCO1 | RCC_CFGR_MCO2;
        SystemCoreClock = 84000000;

        SystemInit();

        RCC_ClocksTypeDef tRCC;
        RCC_GetClocksFreq(&tRCC);
        const uint32_t wHclk = bHse ? 84000000u : 16000000u;
        EXPECT_EQ(tRCC.HCLK_Frequency, wHclk) << "HSE " << bHse;
        EXPECT_EQ(tRCC.PCLK1_Frequency, bHse ? 42000000u : 16000000u) << "HSE " << bHse;
        EXPECT_EQ(tRCC.PCLK2_Frequency, wHclk) << "HSE " << bHse;
        EXPECT_EQ(f.at(0xE000ED88) & 0x00F00000u, 0x00F00000u) << "FPU access";
        EXPECT_EQ(f.at(0xE000ED08), 0x08000000u) << "vector table in flash";
        EXPECT_EQ(f.at(c_wRccCfgr) & (RCC_CFGR_MCO1 | RCC_CFGR_MCO2), 0u);
        EXPECT_EQ(SystemCoreClock, 84000000u) << "SystemInit leaves the variable alone";
        if (bHse) {
            EXPECT_EQ(f.at(c_wRccPllcfgr), 0x07415419u) << "Q 7, HSE, P 4, N 336, M 25";
            EXPECT_EQ(f.at(c_wFlashAcr), FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_ACR_LATENCY_2WS);
            const size_t iAcr = first_write(f, c_wFlashAcr, [](uint32_t) { return true; });
            const size_t iSwitch =
                first_write(f, c_wRccCfgr, [](uint32_t v) { return (v & RCC_CFGR_SW) == RCC_CFGR_SW_PLL; });
            EXPECT_LT(iAcr, iSwitch) << "wait states before the faster clock";
            const size_t iBypass = first_write(f, c_wRccCr, [](uint32_t v) { return (v & RCC_CR_HSEBYP) != 0; });
            EXPECT_EQ(f.log[iBypass].wValue & RCC_CR_HSEON, 0u) << "HSEBYP is writable only with the HSE off";
        } else {
            // HSE_STARTUP_TIMEOUT polls, then one read to decide
            EXPECT_GE(f.reads_of(c_wRccCr), size_t{HSE_STARTUP_TIMEOUT} + 1);
            EXPECT_EQ(f.at(c_wRccCr) & RCC_CR_PLLON, 0u);
            SystemCoreClockUpdate();
            EXPECT_EQ(SystemCoreClock, 16000000u) << "the registers tell the truth";
        }
    }
    g_ptFile = &file;
}

TEST_F(KitF401, ClockFrequenciesComeFromTheRegisters)
{
    const struct {
        const char* pchName;
        uint32_t wCfgr;  // as read, SWS included
        uint32_t wPllcfgr;
        uint32_t wSysclk, wHclk, wPclk1, wPclk2;
    } cases[] = {
        {"HSI after reset", 0, RCC_PLLCFGR_RESET, 16000000, 16000000, 16000000, 16000000},
        {"HSE direct", RCC_CFGR_SWS_HSE, RCC_PLLCFGR_RESET, 25000000, 25000000, 25000000, 25000000},
        {"PLL on HSE / 25 x 336 / 4, APB1 / 2", RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2,
         pll(25, 336, 4, RCC_PLLCFGR_PLLSRC_HSE), 84000000, 84000000, 42000000, 84000000},
        {"PLL on HSI / 16 x 336 / 4, APB1 / 2", RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2,
         pll(16, 336, 4, RCC_PLLCFGR_PLLSRC_HSI), 84000000, 84000000, 42000000, 84000000},
        {"PLL / 8, AHB / 2, APB2 / 4", RCC_CFGR_SWS_PLL | RCC_CFGR_HPRE_DIV2 | RCC_CFGR_PPRE2_DIV4,
         pll(8, 192, 8, RCC_PLLCFGR_PLLSRC_HSI), 48000000, 24000000, 24000000, 6000000},
        {"AHB / 512, APB1 / 16", RCC_CFGR_HPRE_DIV512 | RCC_CFGR_PPRE1_DIV16, RCC_PLLCFGR_RESET, 16000000, 31250,
         1953, 31250},
    };
    for (const auto& c : cases) {
        file.at(c_wRccCfgr) = c.wCfgr;
        file.at(c_wRccPllcfgr) = c.wPllcfgr;

        RCC_ClocksTypeDef tRCC;
        RCC_GetClocksFreq(&tRCC);
        EXPECT_EQ(tRCC.SYSCLK_Frequency, c.wSysclk) << c.pchName;
        EXPECT_EQ(tRCC.HCLK_Frequency, c.wHclk) << c.pchName;
        EXPECT_EQ(tRCC.PCLK1_Frequency, c.wPclk1) << c.pchName;
        EXPECT_EQ(tRCC.PCLK2_Frequency, c.wPclk2) << c.pchName;

        SystemCoreClockUpdate();
        EXPECT_EQ(SystemCoreClock, c.wHclk) << c.pchName;
    }
}

TEST_F(KitF401, PeripheralClockGatesAreOnTheirF4Buses)
{
    file.at(0x40023830) = RCC_AHB1Periph_DMA1;  // an earlier set-up's gate stays
    RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOA | RCC_AHB1Periph_GPIOC, ENABLE);
    EXPECT_EQ(file.at(0x40023830), 0x00200005u);
    RCC_AHB1PeriphClockCmd(RCC_AHB1Periph_GPIOA, DISABLE);
    EXPECT_EQ(file.at(0x40023830), 0x00200004u);

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART2, ENABLE);
    EXPECT_EQ(file.at(0x40023840), 1u << 17);
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_USART6, ENABLE);
    EXPECT_EQ(file.at(0x40023844), (1u << 4) | (1u << 5));
}

TEST_F(KitF401, SysTickConfigStartsTheTickAtTheLowestPriority)
{
    EXPECT_EQ(SysTick_Config(84000), 0u);
    EXPECT_EQ(file.at(0xE000E014), 83999u) << "LOAD";
    EXPECT_EQ(file.at(0xE000ED23), 0xF0u) << "SysTick's priority byte";
    EXPECT_EQ(file.at(0xE000E018), 0u) << "VAL cleared";
    EXPECT_EQ(file.at(0xE000E010), 0x7u) << "core clock, exception, enabled";

    file.log.clear();
    EXPECT_EQ(SysTick_Config(0x01000001), 1u) << "more than the 24-bit reload";
    EXPECT_EQ(SysTick_Config(0), 1u);
    EXPECT_TRUE(file.log.empty());
}

// ---------------------------------------------------------------- USART

TEST_F(KitF401, UsartDivisorIsRoundedFromItsBusClock)
{
    constexpr uint32_t c_wPll84 = pll(25, 336, 4, RCC_PLLCFGR_PLLSRC_HSE);
    const struct {
        USART_TypeDef* ptUsart;
        uint32_t wBrrAddr;
        uint32_t wCfgr;
        uint32_t wBaud;
        uint32_t wBrr;
    } cases[] = {
        {USART2, 0x40004408, RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2, 115200, 365},  // 42 MHz: 364.6
        {USART2, 0x40004408, 0, 115200, 139},                                      // 16 MHz: 138.9
        {USART1, 0x40011008, RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2, 115200, 729},  // APB2 84 MHz: 729.2
        {USART6, 0x40011408, RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2, 9600, 8750},
    };
    for (const auto& c : cases) {
        file.at(c_wRccCfgr) = c.wCfgr;
        file.at(c_wRccPllcfgr) = c_wPll84;
        USART_InitTypeDef tUSART{c.wBaud, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No, USART_Mode_Tx,
                                 USART_HardwareFlowControl_None};
        USART_Init(c.ptUsart, &tUSART);
        EXPECT_EQ(file.at(c.wBrrAddr), c.wBrr) << c.wBaud << " baud, CFGR " << std::hex << c.wCfgr;
    }
}

TEST_F(KitF401, UsartFrameBitsAndEnableAtTheirOldPlaces)
{
    USART_InitTypeDef tUSART{115200, USART_WordLength_9b, USART_StopBits_2, USART_Parity_Even,
                             USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_CTS};
    USART_Init(USART2, &tUSART);
    EXPECT_EQ(file.at(0x4000440C), (1u << 12) | (1u << 10) | (1u << 3) | (1u << 2)) << "CR1: M, PCE, TE, RE";
    EXPECT_EQ(file.at(0x40004410), 2u << 12) << "CR2: two stop bits";
    EXPECT_EQ(file.at(0x40004414), 1u << 9) << "CR3: CTSE";

    USART_Cmd(USART2, ENABLE);
    EXPECT_EQ(file.at(0x4000440C) & (1u << 13), 1u << 13) << "UE is bit 13 on this IP";
    USART_Cmd(USART2, DISABLE);
    EXPECT_EQ(file.at(0x4000440C) & (1u << 13), 0u);
}

TEST_F(KitF401, UsartDataAndFlagsShareSrAndDr)
{
    USART_SendData(USART2, 0x1A5);
    EXPECT_EQ(file.writes_to(0x40004404), (std::vector<bus_access>{{true, 0x40004404, 0x1A5}}))
        << "nine data bits to DR";
    file.at(0x40004404) = 0xFF41;
    EXPECT_EQ(USART_ReceiveData(USART2), 0x141);

    file.at(0x40004400) = 0x0080;  // TXE only
    EXPECT_EQ(USART_GetFlagStatus(USART2, USART_FLAG_TC), RESET);
    file.at(0x40004400) = 0x00C0;  // TXE and TC, as after reset
    EXPECT_EQ(USART_GetFlagStatus(USART2, USART_FLAG_TC), SET);

    // TC, RXNE, LBD and CTS clear on 0 and keep on 1
    USART_ClearFlag(USART2, USART_FLAG_TC);
    EXPECT_EQ(file.at(0x40004400), 0x0320u);
}

// ---------------------------------------------------------------- GPIO

TEST_F(KitF401, GpioOnAhb1WithoutBrr)
{
    GPIO_InitTypeDef tGPIO;
    GPIO_StructInit(&tGPIO);
    EXPECT_EQ(tGPIO.GPIO_Speed, GPIO_Speed_2MHz);

    tGPIO.GPIO_Pin = GPIO_Pin_2 | GPIO_Pin_3;
    tGPIO.GPIO_Mode = GPIO_Mode_AF;
    tGPIO.GPIO_Speed = GPIO_Speed_50MHz;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOA, &tGPIO);
    EXPECT_EQ(file.at(0x40020000), 0xA0u) << "MODER: PA2, PA3 alternate";
    EXPECT_EQ(file.at(0x40020008), 0xA0u) << "OSPEEDR: fast is 10";
    EXPECT_EQ(file.at(0x4002000C), 0x50u) << "PUPDR: pull-up";

    GPIO_PinAFConfig(GPIOA, GPIO_PinSource3, GPIO_AF_7);
    EXPECT_EQ(file.at(0x40020020), 0x7000u) << "AFRL nibble 3";

    GPIO_ResetBits(GPIOC, GPIO_Pin_5);
    GPIO_SetBits(GPIOC, GPIO_Pin_8);
    EXPECT_EQ(file.writes_to(0x40020818), (std::vector<bus_access>{{true, 0x40020818, 1u << 21}, {true, 0x40020818, 1u << 8}}))
        << "both through BSRR";
}
