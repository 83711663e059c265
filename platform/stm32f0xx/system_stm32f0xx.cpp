// System file of the STM32F0xx: the clock tree at reset, and the core clock
// read back from the RCC registers.
#include "stm32f0xx.h"

uint32_t SystemCoreClock = 8000000;

const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

void SystemInit(void)
{
    // HSI on and selected first: PLLON cannot be cleared while the PLL
    // drives SYSCLK (a debugger reset can leave it so)
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR &= ~(RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE | RCC_CFGR_ADCPRE | RCC_CFGR_MCO |
                   RCC_CFGR_MCOPRE | RCC_CFGR_PLLNODIV);
    while ((RCC->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_HSI) {
    }

    // HSE, CSS and PLL off, then the bypass (writable only with HSE off),
    // PLL back to HSI/2 x2, peripheral clocks from their buses
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL);
    RCC->CFGR2 &= ~RCC_CFGR2_PREDIV;
    RCC->CFGR3 &= ~(RCC_CFGR3_USART1SW | RCC_CFGR3_I2C1SW);
    RCC->CR2 &= ~RCC_CR2_HSI14ON;
    RCC->CIR = 0x00000000U;

    // No VTOR on the Cortex-M0: booting from flash maps it at address 0
}

uint32_t vb_sysclk_hz(void)
{
    const uint32_t wCfgr = RCC->CFGR;

    switch (wCfgr & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        return HSE_VALUE;
    case RCC_CFGR_SWS_PLL: {
        uint32_t wMul = ((wCfgr & RCC_CFGR_PLLMUL) >> RCC_CFGR_PLLMUL_Pos) + 2U;
        if (wMul > 16U) {
            wMul = 16U;  // 1111 is x16 as well
        }
        if ((wCfgr & RCC_CFGR_PLLSRC) == RCC_CFGR_PLLSRC_HSI_DIV2) {
            return (HSI_VALUE >> 1) * wMul;
        }
        return (HSE_VALUE / ((RCC->CFGR2 & RCC_CFGR2_PREDIV) + 1U)) * wMul;
    }
    default:
        return HSI_VALUE;  // 11 selects HSI48, which the STM32F030 lacks
    }
}

void SystemCoreClockUpdate(void)
{
    const uint32_t wSysclk = vb_sysclk_hz();
    SystemCoreClock = wSysclk >> AHBPrescTable[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
}
