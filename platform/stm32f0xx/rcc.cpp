// RCC calls of the STM32F0xx: the frequencies of the clock tree computed
// from its registers. The clock gates are shared with the F3
// (common/rcc_gates.cpp).
#include "stm32f0xx.h"

namespace {

constexpr uint8_t c_chApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

}  // namespace

void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks)
{
    const uint32_t wCfgr = RCC->CFGR;
    const uint32_t wSysclk = vb_sysclk_hz();
    const uint32_t wHclk = wSysclk >> AHBPrescTable[(wCfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
    const uint32_t wPclk = wHclk >> c_chApbShift[(wCfgr & RCC_CFGR_PPRE) >> RCC_CFGR_PPRE_Pos];

    RCC_Clocks->SYSCLK_Frequency = wSysclk;
    RCC_Clocks->HCLK_Frequency = wHclk;
    RCC_Clocks->PCLK_Frequency = wPclk;

    // USART1SW: 00 PCLK, 01 SYSCLK, 10 LSE, 11 HSI; USART2 always runs on PCLK
    switch (RCC->CFGR3 & RCC_CFGR3_USART1SW) {
    case 1U:
        RCC_Clocks->USART1CLK_Frequency = wSysclk;
        break;
    case 2U:
        RCC_Clocks->USART1CLK_Frequency = LSE_VALUE;
        break;
    case 3U:
        RCC_Clocks->USART1CLK_Frequency = HSI_VALUE;
        break;
    default:
        RCC_Clocks->USART1CLK_Frequency = wPclk;
        break;
    }
    RCC_Clocks->USART2CLK_Frequency = wPclk;
}

uint32_t vb_usart_clock_hz(const USART_TypeDef* USARTx)
{
    RCC_ClocksTypeDef tRCC;
    RCC_GetClocksFreq(&tRCC);
    return USARTx == USART1 ? tRCC.USART1CLK_Frequency : tRCC.USART2CLK_Frequency;
}
