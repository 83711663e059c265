// RCC calls of the STM32F4xx: peripheral clock gates and the frequencies of
// the clock tree computed from its registers.
#include "stm32f4xx.h"

static void set_or_clear(io32_t& tReg, uint32_t wBits, FunctionalState tState)
{
    if (tState != DISABLE) {
        tReg |= wBits;
    } else {
        tReg &= ~wBits;
    }
}

void RCC_AHB1PeriphClockCmd(uint32_t RCC_AHB1Periph, FunctionalState NewState)
{
    set_or_clear(RCC->AHB1ENR, RCC_AHB1Periph, NewState);
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState)
{
    set_or_clear(RCC->APB1ENR, RCC_APB1Periph, NewState);
}

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState)
{
    set_or_clear(RCC->APB2ENR, RCC_APB2Periph, NewState);
}

namespace {

// PPREx 0xx undivided, 100 /2 ... 111 /16
constexpr uint8_t c_chApbShift[8] = {0, 0, 0, 0, 1, 2, 3, 4};

}  // namespace

void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks)
{
    const uint32_t wCfgr = RCC->CFGR;
    const uint32_t wSysclk = vb_sysclk_hz();
    const uint32_t wHclk = wSysclk >> AHBPrescTable[(wCfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];

    RCC_Clocks->SYSCLK_Frequency = wSysclk;
    RCC_Clocks->HCLK_Frequency = wHclk;
    RCC_Clocks->PCLK1_Frequency = wHclk >> c_chApbShift[(wCfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos];
    RCC_Clocks->PCLK2_Frequency = wHclk >> c_chApbShift[(wCfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos];
}

// USART1 and USART6 sit on APB2, USART2 on APB1
uint32_t vb_usart_clock_hz(const USART_TypeDef* USARTx)
{
    RCC_ClocksTypeDef tRCC;
    RCC_GetClocksFreq(&tRCC);
    if (USARTx == USART1 || USARTx == USART6) {
        return tRCC.PCLK2_Frequency;
    }
    return tRCC.PCLK1_Frequency;
}
