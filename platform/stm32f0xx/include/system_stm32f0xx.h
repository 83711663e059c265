// The kit's system file of the STM32F0xx: the clock at reset and the core
// clock variable.
#ifndef SYSTEM_STM32F0XX_H
#define SYSTEM_STM32F0XX_H

#include <stdint.h>

extern "C" {

// HCLK in Hz; 8 MHz (HSI) until SystemCoreClockUpdate reads the registers
extern uint32_t SystemCoreClock;

// AHB prescaler as a right shift, indexed by CFGR.HPRE
extern const uint8_t AHBPrescTable[16];

// Reset clock tree: the core on HSI at 8 MHz, PLL, HSE and CSS off. The
// board layer builds its own clock from there.
void SystemInit(void);

void SystemCoreClockUpdate(void);

// SYSCLK in Hz as CFGR, CFGR2 and the oscillator values give it
uint32_t vb_sysclk_hz(void);
}

#endif
