// The kit's system file of the STM32F30x: the clock at reset and the
// core clock variable.
#ifndef SYSTEM_STM32F30X_H
#define SYSTEM_STM32F30X_H

#include <stdint.h>

extern "C" {

// HCLK in Hz; 72 MHz until SystemCoreClockUpdate reads the registers
extern uint32_t SystemCoreClock;

// AHB prescaler as a right shift, indexed by CFGR.HPRE
extern const uint8_t AHBPrescTable[16];

// Reset clock tree, vector table at flash, then 72 MHz from HSE x 9.
// Stays on HSI when the HSE does not start.
void SystemInit(void);

void SystemCoreClockUpdate(void);
}

#endif
