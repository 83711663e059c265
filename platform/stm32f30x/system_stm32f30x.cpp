// System file of the STM32F30x: the clock tree at reset, and the core clock
// read back from the RCC registers.
#include "stm32f30x.h"

uint32_t SystemCoreClock = 72000000;

const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

// 72 MHz: HSE 8 MHz through PREDIV1 /1, PLL x9; APB1 at half, flash with two
// wait states. Without the HSE the core stays on HSI, as it came out of reset.
static void set_sys_clock(void)
{
    uint32_t wCounter = 0;
    uint32_t wReady;

    RCC->CR |= RCC_CR_HSEON;
    do {
        wReady = RCC->CR & RCC_CR_HSERDY;
        ++wCounter;
    } while (wReady == 0U && wCounter != HSE_STARTUP_TIMEOUT);

    if ((RCC->CR & RCC_CR_HSERDY) == 0U) {
        return;
    }

    FLASH->ACR = FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY_1;

    uint32_t wCfgr = RCC->CFGR;
    wCfgr &= ~(RCC_CFGR_HPRE | RCC_CFGR_PPRE2 | RCC_CFGR_PPRE1);
    wCfgr |= RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE2_DIV1 | RCC_CFGR_PPRE1_DIV2;
    wCfgr &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL);
    wCfgr |= RCC_CFGR_PLLSRC_PREDIV1 | RCC_CFGR_PLLXTPRE_PREDIV1 | RCC_CFGR_PLLMULL9;
    RCC->CFGR = wCfgr;

    RCC->CR |= RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0U) {
    }

    wCfgr = (wCfgr & ~RCC_CFGR_SW) | RCC_CFGR_SW_PLL;
    RCC->CFGR = wCfgr;
    while ((RCC->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) {
    }
}

void SystemInit(void)
{
    // FPU first: the compiler may use it anywhere after this
    SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;
    __DSB();
    __ISB();

    // Back to the reset clock tree: HSI on and selected, HSE, CSS and PLL off,
    // prescalers undivided, PLL on HSI/2 x2, peripheral clocks from their buses
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR &= 0xF87FC00CU;
    RCC->CR &= 0xFEF6FFFFU;
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CFGR &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMULL | RCC_CFGR_USBPRE);
    RCC->CFGR2 &= ~RCC_CFGR2_PREDIV1;
    RCC->CFGR3 &= 0xFF00FCCCU;
    RCC->CIR = 0x00000000U;

    set_sys_clock();

    SCB->VTOR = FLASH_BASE;
}

void SystemCoreClockUpdate(void)
{
    const uint32_t wCfgr = RCC->CFGR;
    uint32_t wClock;

    switch (wCfgr & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        wClock = HSE_VALUE;
        break;
    case RCC_CFGR_SWS_PLL: {
        uint32_t wMul = ((wCfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos) + 2U;
        if (wMul > 16U) {
            wMul = 16U;  // 1111 is x16 as well
        }
        if ((wCfgr & RCC_CFGR_PLLSRC) == RCC_CFGR_PLLSRC_HSI_Div2) {
            wClock = (HSI_VALUE >> 1) * wMul;
        } else {
            const uint32_t wPrediv = (RCC->CFGR2 & RCC_CFGR2_PREDIV1) + 1U;
            wClock = (HSE_VALUE / wPrediv) * wMul;
        }
        break;
    }
    default:
        wClock = HSI_VALUE;
        break;
    }

    SystemCoreClock = wClock >> AHBPrescTable[(wCfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
}
