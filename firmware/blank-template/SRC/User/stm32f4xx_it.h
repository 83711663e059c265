// Core exception handlers of the program. SysTick_Handler lives in
// HD_Support; every other vector leads to the start-up's default handler.
#ifndef STM32F4XX_IT_H
#define STM32F4XX_IT_H

extern "C" {
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
}

#endif
