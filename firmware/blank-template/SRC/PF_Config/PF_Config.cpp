// Platform layer: the on-chip set-ups, then the off-chip drivers, all with
// interrupts masked, so that no handler runs before both are done.
#include "LIB_Config.h"
#include "PF_Config.h"

void system_init(void)
{
    __disable_irq();
    device_init();
    driver_init();
    __enable_irq();
}
