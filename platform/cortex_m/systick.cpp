// SysTick: the clock source of the delays (CTRL.CLKSOURCE selects the core
// clock, else the external reference, HCLK/8 on STM32) and the periodic
// exception of the core's SysTick_Config.
#include "device.h"

void SysTick_CLKSourceConfig(uint32_t SysTick_CLKSource)
{
    uint32_t wCtrl = SysTick->CTRL;
    if (SysTick_CLKSource == SysTick_CLKSource_HCLK) {
        wCtrl |= SysTick_CTRL_CLKSOURCE_Msk;
    } else {
        wCtrl &= ~SysTick_CTRL_CLKSOURCE_Msk;
    }
    SysTick->CTRL = wCtrl;
}

uint32_t SysTick_Config(uint32_t wTicks)
{
    if (wTicks == 0U || wTicks - 1U > SysTick_LOAD_RELOAD_Msk) {
        return 1U;
    }
    SysTick->LOAD = wTicks - 1U;

    // SysTick is exception 15: the last byte of SHPR3
    constexpr uint32_t c_wLowest = ((1U << __NVIC_PRIO_BITS) - 1U) << (8U - __NVIC_PRIO_BITS);
#if VB_CORTEX_M >= 3
    SCB->SHP[11] = static_cast<uint8_t>(c_wLowest);
#else
    SCB->SHP[1] = (SCB->SHP[1] & 0x00FFFFFFU) | (c_wLowest << 24);
#endif

    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0U;
}
