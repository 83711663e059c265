// System file of the STM32F4xx: the clock tree at reset, and the core clock
// read back from the RCC registers.
#include "stm32f4xx.h"

// The main PLL from the HSE: 25 MHz / 25 = 1 MHz into the VCO, x 336 = 336
// MHz, / 4 = 84 MHz SYSCLK, / 7 = 48 MHz for USB.
constexpr uint32_t PLL_M = 25;
constexpr uint32_t PLL_N = 336;
constexpr uint32_t PLL_P = 4;
constexpr uint32_t PLL_Q = 7;

static_assert(HSE_VALUE / PLL_M >= 1000000U && HSE_VALUE / PLL_M <= 2000000U,
              "PLL_M: the VCO input must be 1 to 2 MHz");
static_assert(HSE_VALUE / PLL_M * PLL_N >= 192000000U && HSE_VALUE / PLL_M * PLL_N <= 432000000U,
              "PLL_N: the VCO output must be 192 to 432 MHz");
static_assert(HSE_VALUE / PLL_M * PLL_N / PLL_P == 84000000U, "PLL_P: SYSCLK 84 MHz");
static_assert(HSE_VALUE / PLL_M * PLL_N / PLL_Q == 48000000U, "PLL_Q: 48 MHz for USB");

uint32_t SystemCoreClock = 84000000;

const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

// SYSCLK from the PLL on the HSE; AHB undivided, APB1 at half (42 MHz at
// most), APB2 undivided; two flash wait states for 84 MHz. Without the HSE
// the core stays on HSI (16 MHz). This runs before the statics are set up,
// so SystemCoreClock keeps its 84 MHz either way; SystemCoreClockUpdate
// reads the real figure from the registers.
static void set_sys_clock(void)
{
    uint32_t wCounter = 0;
    uint32_t wReady;

    // The board's HSE is a clock signal (the ST-LINK's output), not a crystal
    RCC->CR |= RCC_CR_HSEBYP;
    RCC->CR |= RCC_CR_HSEON;
    do {
        wReady = RCC->CR & RCC_CR_HSERDY;
        ++wCounter;
    } while (wReady == 0U && wCounter != HSE_STARTUP_TIMEOUT);

    if ((RCC->CR & RCC_CR_HSERDY) == 0U) {
        return;
    }

    uint32_t wCfgr = RCC->CFGR;
    wCfgr &= ~(RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2);
    wCfgr |= RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE1_DIV2 | RCC_CFGR_PPRE2_DIV1;
    RCC->CFGR = wCfgr;

    // PLLP holds P / 2 - 1
    RCC->PLLCFGR = (PLL_M << RCC_PLLCFGR_PLLM_Pos) | (PLL_N << RCC_PLLCFGR_PLLN_Pos) |
                   (((PLL_P >> 1) - 1U) << RCC_PLLCFGR_PLLP_Pos) | RCC_PLLCFGR_PLLSRC_HSE |
                   (PLL_Q << RCC_PLLCFGR_PLLQ_Pos);

    RCC->CR |= RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0U) {
    }

    // Wait states before the faster clock
    FLASH->ACR = FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | FLASH_ACR_LATENCY_2WS;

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

    // Back to the reset clock tree: HSI on and selected, prescalers and clock
    // outputs reset, HSE, CSS and PLL off, PLL settings at their reset value
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR = 0x00000000U;
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    RCC->PLLCFGR = RCC_PLLCFGR_RESET;
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->CIR = 0x00000000U;

    set_sys_clock();

    SCB->VTOR = FLASH_BASE;
}

uint32_t vb_sysclk_hz(void)
{
    switch (RCC->CFGR & RCC_CFGR_SWS) {
    case RCC_CFGR_SWS_HSE:
        return HSE_VALUE;
    case RCC_CFGR_SWS_PLL: {
        const uint32_t wPllcfgr = RCC->PLLCFGR;
        const uint32_t wSource = (wPllcfgr & RCC_PLLCFGR_PLLSRC) != 0U ? HSE_VALUE : HSI_VALUE;
        const uint32_t wM = (wPllcfgr & RCC_PLLCFGR_PLLM) >> RCC_PLLCFGR_PLLM_Pos;
        const uint32_t wN = (wPllcfgr & RCC_PLLCFGR_PLLN) >> RCC_PLLCFGR_PLLN_Pos;
        const uint32_t wP = (((wPllcfgr & RCC_PLLCFGR_PLLP) >> RCC_PLLCFGR_PLLP_Pos) + 1U) * 2U;
        if (wM == 0U) {
            return 0U;  // M of 0 is not allowed; the PLL gives nothing
        }
        return static_cast<uint32_t>(static_cast<uint64_t>(wSource) / wM * wN / wP);
    }
    default:
        return HSI_VALUE;
    }
}

void SystemCoreClockUpdate(void)
{
    const uint32_t wHpre = (RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos;
    SystemCoreClock = vb_sysclk_hz() >> AHBPrescTable[wHpre];
}
