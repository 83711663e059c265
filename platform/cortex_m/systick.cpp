// SysTick clock source: CTRL.CLKSOURCE selects the core clock, else the
// external reference, which on STM32 is HCLK/8.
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
