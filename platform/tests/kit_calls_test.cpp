// The kit calls of the STM32F302x8 against a register file: which bits each
// call writes where, and what it computes from the registers it reads. The
// platform is built for the host here, with the register file as its bus.
#include "stm32f30x.h"

#include <gtest/gtest.h>

#include "register_file.h"

#include <vector>

namespace {

class Kit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Words everywhere, but bytes for the NVIC priorities, as the core allows
        file.size_of = [](uint32_t wAddr) { return wAddr >= 0xE000E400 && wAddr < 0xE000E4F0 ? 1u : 4u; };
        g_ptFile = &file;
    }
    void TearDown() override { g_ptFile = nullptr; }
    register_file file;
};

}  // namespace

// ---------------------------------------------------------------- NVIC

TEST_F(Kit, NvicPriorityByteFollowsTheGrouping)
{
    const struct {
        uint32_t wGroup;
        uint8_t chPre, chSub;
        uint8_t chByte;
    } cases[] = {
        {NVIC_PriorityGroup_2, 2, 1, 0x90},  // the 1 ms tick of the knob program
        {NVIC_PriorityGroup_2, 3, 3, 0xF0},
        {NVIC_PriorityGroup_2, 7, 7, 0xF0},  // out-of-range parts are cut to their bits
        {NVIC_PriorityGroup_4, 9, 3, 0x90},  // no sub-priority bits
        {NVIC_PriorityGroup_0, 3, 9, 0x90},  // no pre-emption bits
        {NVIC_PriorityGroup_1, 1, 2, 0xA0},
        {NVIC_PriorityGroup_3, 5, 1, 0xB0},
    };
    for (const auto& c : cases) {
        NVIC_PriorityGroupConfig(c.wGroup);
        EXPECT_EQ(file.at(addr(&SCB->AIRCR)), 0x05FA0000u | c.wGroup);

        NVIC_InitTypeDef tNVIC{TIM6_DAC_IRQn, c.chPre, c.chSub, ENABLE};
        NVIC_Init(&tNVIC);
        EXPECT_EQ(file.at(addr(&NVIC->IP[TIM6_DAC_IRQn])), c.chByte)
            << "group " << std::hex << c.wGroup << std::dec << " pre " << int(c.chPre) << " sub " << int(c.chSub);
    }
}

TEST_F(Kit, NvicEnablesAndDisablesTheRightBit)
{
    NVIC_PriorityGroupConfig(NVIC_PriorityGroup_2);
    NVIC_InitTypeDef tNVIC{TIM6_DAC_IRQn, 2, 1, ENABLE};
    NVIC_Init(&tNVIC);
    EXPECT_EQ(file.writes_to(addr(&NVIC->ISER[1])), (std::vector<bus_access>{{true, 0xE000E104, 1u << 22}}));

    tNVIC.NVIC_IRQChannelCmd = DISABLE;
    NVIC_Init(&tNVIC);
    EXPECT_EQ(file.writes_to(addr(&NVIC->ICER[1])), (std::vector<bus_access>{{true, 0xE000E184, 1u << 22}}));
    EXPECT_EQ(file.writes_to(addr(&NVIC->ISER[1])).size(), 1u) << "disabling writes no set-enable";
}

TEST_F(Kit, SysTickClockSourceKeepsTheOtherControlBits)
{
    file.at(0xE000E010) = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk;
    SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK_Div8);
    EXPECT_EQ(file.at(0xE000E010), SysTick_CTRL_TICKINT_Msk);
    SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK);
    EXPECT_EQ(file.at(0xE000E010), SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk);
}

// ---------------------------------------------------------------- RCC

namespace {

struct clock_case {
    const char* name;
    uint32_t wCfgr;  // as read, SWS included
    uint32_t wCfgr2;
    uint32_t wCfgr3;
    uint32_t wSysclk, wHclk, wPclk1, wPclk2, wAdc12, wUsart2;
};

constexpr uint32_t s_wPllHse9 = RCC_CFGR_PLLSRC_PREDIV1 | RCC_CFGR_PLLMULL9 | RCC_CFGR_SWS_PLL | RCC_CFGR_SW_PLL;
constexpr uint32_t s_wPllHsi2 = RCC_CFGR_PLLMULL2 | RCC_CFGR_SWS_PLL | RCC_CFGR_SW_PLL;

const clock_case s_tClockCases[] = {
    {"HSE x9, APB1 /2", s_wPllHse9 | RCC_CFGR_PPRE1_DIV2, RCC_ADC12PLLCLK_Div4, 0,
     72000000, 72000000, 36000000, 72000000, 18000000, 36000000},
    {"HSI/2 x2 fallback", s_wPllHsi2 | RCC_CFGR_PPRE1_DIV2, RCC_ADC12PLLCLK_Div4, 0,
     8000000, 8000000, 4000000, 8000000, 2000000, 4000000},
    {"HSI after reset", 0, 0, 0, 8000000, 8000000, 8000000, 8000000, 8000000, 8000000},
    {"HSE direct, AHB /2, APB2 /4", RCC_CFGR_SWS_HSE | RCC_CFGR_HPRE_DIV2 | RCC_CFGR_PPRE2_DIV4, 0, 0,
     8000000, 4000000, 4000000, 1000000, 4000000, 4000000},
    {"HSE /2 x16, USART2 on SYSCLK", RCC_CFGR_PLLSRC_PREDIV1 | RCC_CFGR_PLLMULL16 | RCC_CFGR_SWS_PLL | RCC_CFGR_PPRE1_DIV2,
     RCC_CFGR2_PREDIV1_DIV2 | RCC_ADC12PLLCLK_Div1, 1u << RCC_CFGR3_USART2SW_Pos,
     64000000, 64000000, 32000000, 64000000, 64000000, 64000000},
    {"USART2 on HSI", s_wPllHse9 | RCC_CFGR_PPRE1_DIV2, 0, 3u << RCC_CFGR3_USART2SW_Pos,
     72000000, 72000000, 36000000, 72000000, 72000000, 8000000},
};

}  // namespace

TEST_F(Kit, ClockFrequenciesComeFromTheRegisters)
{
    for (const clock_case& c : s_tClockCases) {
        file.at(0x40021004) = c.wCfgr;
        file.at(0x4002102C) = c.wCfgr2;
        file.at(0x40021030) = c.wCfgr3;

        RCC_ClocksTypeDef tRCC;
        RCC_GetClocksFreq(&tRCC);
        EXPECT_EQ(tRCC.SYSCLK_Frequency, c.wSysclk) << c.name;
        EXPECT_EQ(tRCC.HCLK_Frequency, c.wHclk) << c.name;
        EXPECT_EQ(tRCC.PCLK1_Frequency, c.wPclk1) << c.name;
        EXPECT_EQ(tRCC.PCLK2_Frequency, c.wPclk2) << c.name;
        EXPECT_EQ(tRCC.ADC12CLK_Frequency, c.wAdc12) << c.name;
        EXPECT_EQ(tRCC.USART2CLK_Frequency, c.wUsart2) << c.name;

        SystemCoreClockUpdate();
        EXPECT_EQ(SystemCoreClock, c.wHclk) << c.name;
    }
}

TEST_F(Kit, PeripheralClockGatesTouchOnlyTheirBits)
{
    file.at(0x40021014) = RCC_AHBPeriph_SRAM | RCC_AHBPeriph_FLITF;  // reset value
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOA | RCC_AHBPeriph_GPIOB | RCC_AHBPeriph_GPIOC, ENABLE);
    EXPECT_EQ(file.at(0x40021014), 0x000E0014u);
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOB, DISABLE);
    EXPECT_EQ(file.at(0x40021014), 0x000A0014u);

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART2, ENABLE);
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM6, ENABLE);
    EXPECT_EQ(file.at(0x4002101C), (1u << 17) | (1u << 4));

    file.at(0x4002102C) = RCC_CFGR2_PREDIV1_DIV2 | RCC_ADC12PLLCLK_Div8;
    RCC_ADCCLKConfig(RCC_ADC12PLLCLK_Div4);
    EXPECT_EQ(file.at(0x4002102C), RCC_CFGR2_PREDIV1_DIV2 | 0x120u) << "PREDIV stays";
}

TEST_F(Kit, SystemInitReachesTheClockOfItsColumn)
{
    for (bool bHse : {true, false}) {
        register_file f;
        f.size_of = file.size_of;
        g_ptFile = &f;
        give_rcc_hardware(f, bHse);
        // the state a debugger reset can leave: PLL running from HSE
        f.at(0x40021000) = RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_PLLON;
        f.at(0x40021004) = s_wPllHse9 | RCC_CFGR_PPRE1_DIV2 | RCC_CFGR_MCO;

        SystemInit();

        RCC_ClocksTypeDef tRCC;
        RCC_GetClocksFreq(&tRCC);
        EXPECT_EQ(tRCC.HCLK_Frequency, bHse ? 72000000u : 8000000u) << "HSE " << bHse;
        EXPECT_EQ(tRCC.PCLK1_Frequency, bHse ? 36000000u : 8000000u) << "HSE " << bHse;
        EXPECT_EQ(f.at(0xE000ED88) & 0x00F00000u, 0x00F00000u) << "FPU bus_access";
        EXPECT_EQ(f.at(0xE000ED08), 0x08000000u) << "vector table in flash";
        EXPECT_EQ(f.at(0x40021004) & RCC_CFGR_MCO, 0u);
        if (bHse) {
            EXPECT_EQ(f.at(0x40022000), FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_1);
        } else {
            // HSE_STARTUP_TIMEOUT polls, then one read to decide
            EXPECT_GE(f.reads_of(0x40021000), size_t{HSE_STARTUP_TIMEOUT} + 1);
            EXPECT_EQ(f.at(0x40021000) & RCC_CR_PLLON, 0u);
        }
    }
    g_ptFile = &file;
}

// ---------------------------------------------------------------- GPIO

TEST_F(Kit, GpioInitPacksEachPinsFields)
{
    const struct {
        const char* name;
        uint32_t wPins;
        GPIOMode_TypeDef tMode;
        GPIOOType_TypeDef tOType;
        GPIOPuPd_TypeDef tPuPd;
        uint32_t wModer, wOtyper, wOspeedr, wPupdr;
    } cases[] = {
        // fields of other pins are set to 1s beforehand and must survive
        {"PA2 AF push-pull pull-up", GPIO_Pin_2, GPIO_Mode_AF, GPIO_OType_PP, GPIO_PuPd_UP,
         0xFFFFFFEF, 0xFFFFFFFB, 0xFFFFFFCF, 0xFFFFFFDF},
        {"PA10 input pull-up: speed and type untouched", GPIO_Pin_10, GPIO_Mode_IN, GPIO_OType_OD, GPIO_PuPd_UP,
         0xFFCFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFDFFFFF},
        {"PA4 analog", GPIO_Pin_4, GPIO_Mode_AN, GPIO_OType_PP, GPIO_PuPd_NOPULL,
         0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFCFF},
        {"PB4|PB5|PB10 outputs open-drain pull-down", GPIO_Pin_4 | GPIO_Pin_5 | GPIO_Pin_10, GPIO_Mode_OUT,
         GPIO_OType_OD, GPIO_PuPd_DOWN, 0xFFDFF5FF, 0xFFFFFFFF, 0xFFCFF0FF, 0xFFEFFAFF},
        {"pin 15 output push-pull", GPIO_Pin_15, GPIO_Mode_OUT, GPIO_OType_PP, GPIO_PuPd_NOPULL,
         0x7FFFFFFF, 0xFFFF7FFF, 0x3FFFFFFF, 0x3FFFFFFF},
    };
    for (const auto& c : cases) {
        for (uint32_t wOff : {0x00u, 0x04u, 0x08u, 0x0Cu})
            file.at(0x48000000 + wOff) = 0xFFFFFFFF;
        GPIO_InitTypeDef tGPIO{c.wPins, c.tMode, GPIO_Speed_Level_1, c.tOType, c.tPuPd};
        GPIO_Init(GPIOA, &tGPIO);
        EXPECT_EQ(file.at(0x48000000), c.wModer) << c.name;
        EXPECT_EQ(file.at(0x48000004), c.wOtyper) << c.name;
        EXPECT_EQ(file.at(0x48000008), c.wOspeedr) << c.name;
        EXPECT_EQ(file.at(0x4800000C), c.wPupdr) << c.name;
    }
}

TEST_F(Kit, GpioAlternateFunctionGoesToItsNibble)
{
    file.at(0x48000020) = 0x11111111;
    file.at(0x48000024) = 0x22222222;
    GPIO_PinAFConfig(GPIOA, GPIO_PinSource2, GPIO_AF_7);
    GPIO_PinAFConfig(GPIOA, GPIO_PinSource3, GPIO_AF_7);
    GPIO_PinAFConfig(GPIOA, GPIO_PinSource10, GPIO_AF_15);
    EXPECT_EQ(file.at(0x48000020), 0x11117711u);
    EXPECT_EQ(file.at(0x48000024), 0x22222F22u);
}

TEST_F(Kit, GpioLevelsThroughIdrAndBsrr)
{
    file.at(0x48000410) = GPIO_Pin_3 | GPIO_Pin_10;
    EXPECT_EQ(GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3), Bit_SET);
    EXPECT_EQ(GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_4), Bit_RESET);

    GPIO_WriteBit(GPIOB, GPIO_Pin_3, Bit_RESET);
    GPIO_WriteBit(GPIOB, GPIO_Pin_3, Bit_SET);
    GPIO_ResetBits(GPIOB, GPIO_Pin_5 | GPIO_Pin_8);
    EXPECT_EQ(file.writes_to(0x48000418), (std::vector<bus_access>{{true, 0x48000418, 1u << 19},
                                                                {true, 0x48000418, 1u << 3},
                                                                {true, 0x48000418, (1u << 21) | (1u << 24)}}));
}

// ---------------------------------------------------------------- USART

TEST_F(Kit, UsartDivisorIsRoundedFromItsOwnClock)
{
    const struct {
        uint32_t wCfgr;
        uint32_t wBaud;
        uint32_t wBrr;
    } cases[] = {
        {s_wPllHse9 | RCC_CFGR_PPRE1_DIV2, 115200, 313},  // 36 MHz: 312.5 rounds up
        {s_wPllHsi2 | RCC_CFGR_PPRE1_DIV2, 115200, 35},   // 4 MHz: 34.7
        {s_wPllHse9 | RCC_CFGR_PPRE1_DIV2, 9600, 3750},
        {0, 115200, 69},  // 8 MHz: 69.4 rounds down
    };
    for (const auto& c : cases) {
        file.at(0x40021004) = c.wCfgr;
        USART_InitTypeDef tUSART{c.wBaud, USART_WordLength_8b, USART_StopBits_1, USART_Parity_No, USART_Mode_Tx,
                                 USART_HardwareFlowControl_None};
        USART_Init(USART2, &tUSART);
        EXPECT_EQ(file.at(0x4000440C), c.wBrr) << c.wBaud << " baud, CFGR " << std::hex << c.wCfgr;
    }
}

TEST_F(Kit, UsartFrameBitsAndEnable)
{
    file.at(0x40004400) = USART_CR1_UE | USART_CR1_RXNEIE;
    file.at(0x40004404) = USART_StopBits_2;
    USART_InitTypeDef tUSART{115200, USART_WordLength_9b, USART_StopBits_1, USART_Parity_Odd,
                             USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_RTS_CTS};
    USART_Init(USART2, &tUSART);
    EXPECT_EQ(file.writes_to(0x40004400).front().wValue, USART_CR1_RXNEIE) << "disabled before the frame changes";
    EXPECT_EQ(file.at(0x40004400), USART_CR1_RXNEIE | USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE |
                                       USART_CR1_RE);
    EXPECT_EQ(file.at(0x40004404), 0u);
    EXPECT_EQ(file.at(0x40004408), USART_CR3_RTSE | USART_CR3_CTSE);

    USART_Cmd(USART2, ENABLE);
    EXPECT_EQ(file.at(0x40004400) & USART_CR1_UE, USART_CR1_UE);
}

TEST_F(Kit, UsartDataAndFlags)
{
    USART_SendData(USART2, 0x1A5);
    EXPECT_EQ(file.at(0x40004428), 0x1A5u) << "nine data bits pass";
    file.at(0x40004424) = 0xFF41;
    EXPECT_EQ(USART_ReceiveData(USART2), 0x141);
    file.at(0x4000441C) = USART_ISR_TXE;
    EXPECT_EQ(USART_GetFlagStatus(USART2, USART_FLAG_TC), RESET);
    file.at(0x4000441C) = USART_ISR_TC;
    EXPECT_EQ(USART_GetFlagStatus(USART2, USART_FLAG_TC), SET);
}

// ---------------------------------------------------------------- ADC

TEST_F(Kit, AdcChannelGoesToItsRankAndSampleTimeFields)
{
    const struct {
        uint8_t chChannel, chRank, chSample;
        uint32_t wSmprAddr, wSmpr, wSqrAddr, wSqr;
    } cases[] = {
        {ADC_Channel_5, 1, ADC_SampleTime_19Cycles5, 0x50000014, 4u << 15, 0x50000030, 5u << 6},
        {ADC_Channel_12, 6, ADC_SampleTime_601Cycles5, 0x50000018, 7u << 6, 0x50000034, 12u << 6},
        {ADC_Channel_9, 4, ADC_SampleTime_2Cycles5, 0x50000014, 1u << 27, 0x50000030, 9u << 24},
        {ADC_Channel_18, 14, ADC_SampleTime_7Cycles5, 0x50000018, 3u << 24, 0x50000038, 18u << 24},
        {ADC_Channel_1, 16, ADC_SampleTime_61Cycles5, 0x50000014, 5u << 3, 0x5000003C, 1u << 6},
    };
    for (const auto& c : cases) {
        file.regs.clear();
        file.at(0x50000030) = 0x3;  // sequence length stays
        ADC_RegularChannelConfig(ADC1, c.chChannel, c.chRank, c.chSample);
        EXPECT_EQ(file.at(c.wSmprAddr), c.wSmpr) << "channel " << int(c.chChannel);
        EXPECT_EQ(file.at(c.wSqrAddr) & ~(c.wSqrAddr == 0x50000030 ? 0x3u : 0u), c.wSqr)
            << "rank " << int(c.chRank);
        EXPECT_EQ(file.at(0x50000030) & ADC_SQR1_L, 0x3u);
    }
}

TEST_F(Kit, AdcRegulatorPassesThroughTheIntermediateState)
{
    file.at(0x50000008) = ADC_CR_ADVREGEN_1;  // reset: off
    ADC_VoltageRegulatorCmd(ADC1, ENABLE);
    EXPECT_EQ(file.writes_to(0x50000008),
              (std::vector<bus_access>{{true, 0x50000008, 0}, {true, 0x50000008, ADC_CR_ADVREGEN_0}}));
}

TEST_F(Kit, AdcSetUpOfTheLevelProbe)
{
    file.at(0x50000008) = ADC_CR_ADVREGEN_0;
    ADC_SelectCalibrationMode(ADC1, ADC_CalibrationMode_Differential);
    ADC_SelectCalibrationMode(ADC1, ADC_CalibrationMode_Single);
    ADC_StartCalibration(ADC1);
    EXPECT_EQ(file.at(0x50000008), ADC_CR_ADVREGEN_0 | ADC_CR_ADCAL);
    EXPECT_EQ(ADC_GetCalibrationStatus(ADC1), SET);
    file.at(0x50000008) &= ~ADC_CR_ADCAL;
    EXPECT_EQ(ADC_GetCalibrationStatus(ADC1), RESET);

    file.at(0x50000308) = ADC_CCR_CKMODE | 0x00C00000;  // VREFEN and TSEN stay
    ADC_CommonInitTypeDef tADC_Comm{ADC_Mode_Independent, ADC_Clock_AsynClkMode, ADC_DMAAccessMode_Disabled,
                                    ADC_DMAMode_OneShot, 2};
    ADC_CommonInit(ADC1, &tADC_Comm);
    EXPECT_EQ(file.at(0x50000308), 0x00C00200u);

    file.at(0x5000000C) = ADC_CFGR_RES | ADC_CFGR_DMAEN;
    ADC_InitTypeDef tADC;
    ADC_StructInit(&tADC);
    tADC.ADC_ContinuousConvMode = ADC_ContinuousConvMode_Enable;
    ADC_Init(ADC1, &tADC);
    EXPECT_EQ(file.at(0x5000000C), ADC_CFGR_CONT | ADC_CFGR_DMAEN);
    EXPECT_EQ(file.at(0x50000030) & ADC_SQR1_L, 0u) << "one conversion in the sequence";

    ADC_Cmd(ADC1, ENABLE);
    ADC_StartConversion(ADC1);
    EXPECT_EQ(file.at(0x50000008) & (ADC_CR_ADEN | ADC_CR_ADSTART), ADC_CR_ADEN | ADC_CR_ADSTART);

    file.at(0x50000000) = ADC_ISR_ADRDY;
    EXPECT_EQ(ADC_GetFlagStatus(ADC1, ADC_FLAG_RDY), SET);
    EXPECT_EQ(ADC_GetFlagStatus(ADC1, ADC_FLAG_EOC), RESET);
    file.at(0x50000040) = 4095;
    EXPECT_EQ(ADC_GetConversionValue(ADC1), 4095);
}

// ---------------------------------------------------------------- TIM

TEST_F(Kit, TimeBaseLoadsAndForcesAnUpdate)
{
    TIM_TimeBaseInitTypeDef tTIM{7199, TIM_CounterMode_Up, 9, TIM_CKD_DIV1, 0};
    TIM_TimeBaseInit(TIM6, &tTIM);
    EXPECT_EQ(file.at(0x40001028), 7199u);
    EXPECT_EQ(file.at(0x4000102C), 9u);
    EXPECT_EQ(file.writes_to(0x40001014), (std::vector<bus_access>{{true, 0x40001014, TIM_EGR_UG}}));
    EXPECT_TRUE(file.writes_to(0x40001000).empty()) << "TIM6 has no direction or clock division";
    EXPECT_TRUE(file.writes_to(0x40001030).empty()) << "TIM6 has no repetition counter";

    file.at(0x40000000) = TIM_CR1_ARPE | TIM_CR1_DIR | TIM_CR1_CKD;
    tTIM.TIM_CounterMode = TIM_CounterMode_CenterAligned2;
    tTIM.TIM_ClockDivision = TIM_CKD_DIV2;
    TIM_TimeBaseInit(TIM2, &tTIM);
    EXPECT_EQ(file.at(0x40000000), TIM_CR1_ARPE | 0x40u | 0x100u);
}

TEST_F(Kit, UpdateInterruptNeedsFlagAndEnable)
{
    const struct {
        uint32_t wSr, wDier;
        ITStatus tStatus;
    } cases[] = {
        {TIM_SR_UIF, TIM_DIER_UIE, SET},
        {TIM_SR_UIF, 0, RESET},
        {0, TIM_DIER_UIE, RESET},
        {0x2, 0x3, RESET},
    };
    for (const auto& c : cases) {
        file.at(0x40001010) = c.wSr;
        file.at(0x4000100C) = c.wDier;
        EXPECT_EQ(TIM_GetITStatus(TIM6, TIM_IT_Update), c.tStatus) << c.wSr << "/" << c.wDier;
    }

    // rc_w0 flags: the one to clear is written 0, the other implemented
    // ones 1, reserved bits 0
    TIM_ClearITPendingBit(TIM6, TIM_IT_Update);
    EXPECT_EQ(file.at(0x40001010), 0u) << "TIM6 has UIF only";
    TIM_ClearITPendingBit(TIM2, TIM_IT_CC2);
    EXPECT_EQ(file.at(0x40000010), 0x1E5Bu);

    file.at(0x4000100C) = 0;
    TIM_ITConfig(TIM6, TIM_IT_Update, ENABLE);
    TIM_Cmd(TIM6, ENABLE);
    EXPECT_EQ(file.at(0x4000100C), TIM_DIER_UIE);
    EXPECT_EQ(file.at(0x40001000) & TIM_CR1_CEN, TIM_CR1_CEN);
}

namespace {

constexpr uint32_t c_wTim2 = 0x40000000, c_wTim2Smcr = c_wTim2 + 0x08, c_wTim2Ccmr1 = c_wTim2 + 0x18,
                   c_wTim2Ccer = c_wTim2 + 0x20;

// Replays the writes: a channel's CCxS field may change only while its CCxE is clear.
void expect_selection_changes_only_while_off(const register_file& f, uint32_t wCcmr, uint32_t wCcer)
{
    for (const bus_access& a : f.log) {
        if (!a.bWrite)
            continue;
        if (a.wAddr == c_wTim2Ccer)
            wCcer = a.wValue;
        if (a.wAddr != c_wTim2Ccmr1)
            continue;
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const uint32_t wSel = 3u << (8 * ch);
            if ((a.wValue & wSel) != (wCcmr & wSel)) {
                EXPECT_EQ(wCcer & (1u << (4 * ch)), 0u) << "CC" << ch + 1 << "S changed while CC" << ch + 1 << "E set";
            }
        }
        wCcmr = a.wValue;
    }
}

}  // namespace

TEST_F(Kit, PwmInputSetsBothChannelsOnOneInputWithOppositeEdges)
{
    const struct {
        const char* name;
        TIM_ICInitTypeDef tIC;
        uint32_t wCcmr1, wCcer;
    } cases[] = {
        // tint-probe: CC2 direct on TI2 rising, CC1 indirect on TI2 falling
        {"channel 2 rising direct", {TIM_Channel_2, TIM_ICPolarity_Rising, TIM_ICSelection_DirectTI, TIM_ICPSC_DIV1, 0},
         0x0102, 0x0013},
        {"channel 1 falling indirect, /4, filter 5",
         {TIM_Channel_1, TIM_ICPolarity_Falling, TIM_ICSelection_IndirectTI, TIM_ICPSC_DIV4, 5}, 0x595A, 0x0013},
        {"channel 2 falling indirect, /8, filter 15",
         {TIM_Channel_2, TIM_ICPolarity_Falling, TIM_ICSelection_IndirectTI, TIM_ICPSC_DIV8, 15}, 0xFEFD, 0x0031},
    };
    for (const auto& c : cases) {
        file.regs.clear();
        file.log.clear();
        // channel 3 and 4 settings stay; stale channel 1/2 settings go
        const uint32_t wCcmr0 = 0x0303, wCcer0 = 0x1100 | 0x00BB;
        file.at(c_wTim2Ccmr1) = wCcmr0;
        file.at(c_wTim2Ccer) = wCcer0;
        TIM_PWMIConfig(TIM2, &c.tIC);
        EXPECT_EQ(file.at(c_wTim2Ccmr1), c.wCcmr1) << c.name;
        EXPECT_EQ(file.at(c_wTim2Ccer), 0x1100u | c.wCcer) << c.name;
        expect_selection_changes_only_while_off(file, wCcmr0, wCcer0);
    }
}

TEST_F(Kit, SlaveResetOnTi2KeepsTheExternalTriggerFields)
{
    file.at(c_wTim2Smcr) = 0x00010F07;  // a stale SMS with its bit 16, ETF set
    TIM_SelectInputTrigger(TIM2, TIM_TS_TI2FP2);
    TIM_SelectSlaveMode(TIM2, TIM_SlaveMode_Reset);
    TIM_SelectMasterSlaveMode(TIM2, TIM_MasterSlaveMode_Enable);
    EXPECT_EQ(file.at(c_wTim2Smcr), 0x0F00u | 0x60u | 0x4u | 0x80u);
    TIM_SelectMasterSlaveMode(TIM2, TIM_MasterSlaveMode_Disable);
    EXPECT_EQ(file.at(c_wTim2Smcr), 0x0F64u);

    file.at(c_wTim2 + 0x38) = 0xFFFFFFF0u;
    file.at(c_wTim2 + 0x34) = 123u;
    EXPECT_EQ(TIM_GetCapture2(TIM2), 0xFFFFFFF0u) << "all 32 bits of TIM2's CCR2";
    EXPECT_EQ(TIM_GetCapture1(TIM2), 123u);
}
