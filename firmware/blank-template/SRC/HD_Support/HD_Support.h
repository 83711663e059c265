// On-chip hardware layer: the set-up of every peripheral the program uses,
// and the interrupt handlers the vector table names.
#ifndef HD_SUPPORT_H
#define HD_SUPPORT_H

void device_init(void);

// Each forwards to its extension function in EX_Support. The STM32F401 has
// no TIM6 and no vector for it; the handler is there for the layout.
extern "C" void SysTick_Handler(void);
extern "C" void TIM6_DAC_IRQHandler(void);

#endif
