// RCC calls of the STM32F30x: the ADC clock, and the frequencies of the
// clock tree computed from its registers. The clock gates are shared with
// the F0 (common/rcc_gates.cpp).
#include "stm32f30x.h"

void RCC_ADCCLKConfig(uint32_t RCC_PLLCLK)
{
    RCC->CFGR2 = (RCC->CFGR2 & ~RCC_CFGR2_ADCPRE12) | (RCC_PLLCLK & RCC_CFGR2_ADCPRE12);
}

namespace {

constexpr uint8_t c_chApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};
constexpr uint16_t c_hwAdcDiv[16] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256, 256, 256, 256, 256};

uint32_t pll_output(uint32_t wCfgr, uint32_t wCfgr2)
{
    uint32_t wMul = ((wCfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2U;
    if (wMul > 16U) {
        wMul = 16U;
    }
    if ((wCfgr & RCC_CFGR_PLLSRC) == RCC_CFGR_PLLSRC_HSI_Div2) {
        return (HSI_VALUE >> 1) * wMul;
    }
    return (HSE_VALUE / ((wCfgr2 & RCC_CFGR2_PREDIV1) + 1U)) * wMul;
}

// USARTxSW: 00 bus clock, 01 SYSCLK, 10 LSE, 11 HSI
uint32_t usart_source(uint32_t wSel, uint32_t wBus, uint32_t wSysclk)
{
    switch (wSel & 0x3U) {
    case 1U:
        return wSysclk;
    case 2U:
        return LSE_VALUE;
    case 3U:
        return HSI_VALUE;
    default:
        return wBus;
    }
}

}  // namespace

void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks)
{
    const uint32_t wCfgr = RCC->CFGR;
    const uint32_t wCfgr2 = RCC->CFGR2;
    const uint32_t wCfgr3 = RCC->CFGR3;
    const uint32_t wPll = pll_output(wCfgr, wCfgr2);

    uint32_t wSysclk;
    switch (wCfgr & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        wSysclk = HSE_VALUE;
        break;
    case RCC_CFGR_SWS_PLL:
        wSysclk = wPll;
        break;
    default:
        wSysclk = HSI_VALUE;
        break;
    }

    const uint32_t wHclk = wSysclk >> AHBPrescTable[(wCfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
    const uint32_t wPclk1 = wHclk >> c_chApbShift[(wCfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos];
    const uint32_t wPclk2 = wHclk >> c_chApbShift[(wCfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos];

    RCC_Clocks->SYSCLK_Frequency = wSysclk;
    RCC_Clocks->HCLK_Frequency = wHclk;
    RCC_Clocks->PCLK1_Frequency = wPclk1;
    RCC_Clocks->PCLK2_Frequency = wPclk2;

    // ADC12PRES 1xxxx: PLL output through the divider; 0xxxx: the ADC runs
    // from HCLK in its synchronous modes
    const uint32_t wAdcPres = (wCfgr2 & RCC_CFGR2_ADCPRE12) >> RCC_CFGR2_ADCPRE12_Pos;
    RCC_Clocks->ADC12CLK_Frequency = (wAdcPres & 0x10U) != 0U ? wPll / c_hwAdcDiv[wAdcPres & 0x0FU] : wHclk;

    RCC_Clocks->USART1CLK_Frequency = usart_source(wCfgr3, wPclk2, wSysclk);
    RCC_Clocks->USART2CLK_Frequency = usart_source(wCfgr3 >> RCC_CFGR3_USART2SW_Pos, wPclk1, wSysclk);
    RCC_Clocks->USART3CLK_Frequency = usart_source(wCfgr3 >> RCC_CFGR3_USART3SW_Pos, wPclk1, wSysclk);
}

uint32_t vb_usart_clock_hz(const USART_TypeDef* USARTx)
{
    RCC_ClocksTypeDef tRCC;
    RCC_GetClocksFreq(&tRCC);
    if (USARTx == USART1) {
        return tRCC.USART1CLK_Frequency;
    }
    if (USARTx == USART3) {
        return tRCC.USART3CLK_Frequency;
    }
    return tRCC.USART2CLK_Frequency;
}
