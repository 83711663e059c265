// The kit's system file of the STM32F4xx: the clock at reset and the core
// clock variable.
#ifndef SYSTEM_STM32F4XX_H
#define SYSTEM_STM32F4XX_H

#include <stdint.h>

extern "C" {

// HCLK in Hz; 84 MHz, what SystemInit's PLL constants give from a 25 MHz
// HSE, until SystemCoreClockUpdate reads the registers.
extern uint32_t SystemCoreClock;

// AHB prescaler as a right shift, indexed by CFGR.HPRE
extern const uint8_t AHBPrescTable[16];

// Reset clock tree, then SYSCLK from the PLL on the HSE (M 25, N 336, P 4,
// Q 7), flash wait states, vector table at flash.
void SystemInit(void);

void SystemCoreClockUpdate(void);
}

// SYSCLK in Hz from the RCC registers; shared with RCC_GetClocksFreq
uint32_t vb_sysclk_hz(void);

#endif
