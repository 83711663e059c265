// The kit's NVIC and SysTick configuration calls.
#ifndef PLATFORM_CORTEX_M_MISC_H
#define PLATFORM_CORTEX_M_MISC_H

#include "device.h"

#if VB_CORTEX_M >= 3
typedef struct {
    uint8_t NVIC_IRQChannel;
    uint8_t NVIC_IRQChannelPreemptionPriority;
    uint8_t NVIC_IRQChannelSubPriority;
    FunctionalState NVIC_IRQChannelCmd;
} NVIC_InitTypeDef;

// AIRCR values: PRIGROUP 7..3, with 4 priority bits that is 0..4 bits of pre-emption
#define NVIC_PriorityGroup_0 ((uint32_t)0x700)
#define NVIC_PriorityGroup_1 ((uint32_t)0x600)
#define NVIC_PriorityGroup_2 ((uint32_t)0x500)
#define NVIC_PriorityGroup_3 ((uint32_t)0x400)
#define NVIC_PriorityGroup_4 ((uint32_t)0x300)

void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup);
void NVIC_Init(const NVIC_InitTypeDef* NVIC_InitStruct);
#endif
// ARMv6-M's NVIC_Init takes one priority field; no program of the Cortex-M0
// boards enables an interrupt, so it has none here.

#define SysTick_CLKSource_HCLK_Div8 ((uint32_t)0xFFFFFFFB)
#define SysTick_CLKSource_HCLK      ((uint32_t)0x00000004)

void SysTick_CLKSourceConfig(uint32_t SysTick_CLKSource);

// The core's SysTick set-up: an exception every wTicks core clocks, at the
// lowest priority. 1 when wTicks does not fit the 24-bit reload, else 0.
uint32_t SysTick_Config(uint32_t wTicks);

#endif
