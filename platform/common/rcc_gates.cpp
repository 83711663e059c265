// Peripheral clock gates of the RCC of STM32F0 and F3: AHBENR, APB2ENR and
// APB1ENR at 0x14, 0x18 and 0x1C, one bit per peripheral. The family header
// declares the calls and names the bits.
#include "device.h"

static void set_or_clear(io32_t& tReg, uint32_t wBits, FunctionalState tState)
{
    if (tState != DISABLE) {
        tReg |= wBits;
    } else {
        tReg &= ~wBits;
    }
}

void RCC_AHBPeriphClockCmd(uint32_t RCC_AHBPeriph, FunctionalState NewState)
{
    set_or_clear(RCC->AHBENR, RCC_AHBPeriph, NewState);
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState)
{
    set_or_clear(RCC->APB1ENR, RCC_APB1Periph, NewState);
}

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState)
{
    set_or_clear(RCC->APB2ENR, RCC_APB2Periph, NewState);
}
