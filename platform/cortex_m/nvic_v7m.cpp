// NVIC set-up of ARMv7-M cores (Cortex-M3/M4): priority grouping through
// AIRCR.PRIGROUP and one priority byte per interrupt.
#include "device.h"

#if VB_CORTEX_M >= 3

void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup)
{
    // AIRCR ignores a write without its key
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (NVIC_PriorityGroup & SCB_AIRCR_PRIGROUP_Msk);
}

void NVIC_Init(const NVIC_InitTypeDef* NVIC_InitStruct)
{
    const uint32_t wChannel = NVIC_InitStruct->NVIC_IRQChannel;
    const uint32_t wBit = 1U << (wChannel & 0x1FU);

    if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
        NVIC->ICER[wChannel >> 5] = wBit;
        return;
    }

    // PRIGROUP g puts the binary point after bit g of the priority byte; the
    // chip implements only its top __NVIC_PRIO_BITS.
    const uint32_t wGroup = (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    uint32_t wPreBits = 7U - wGroup;
    if (wPreBits > __NVIC_PRIO_BITS) {
        wPreBits = __NVIC_PRIO_BITS;
    }
    const uint32_t wSubBits = __NVIC_PRIO_BITS - wPreBits;

    uint32_t wPriority = (NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority & ((1U << wPreBits) - 1U)) << wSubBits;
    wPriority |= NVIC_InitStruct->NVIC_IRQChannelSubPriority & ((1U << wSubBits) - 1U);

    NVIC->IP[wChannel] = static_cast<uint8_t>(wPriority << (8U - __NVIC_PRIO_BITS));
    NVIC->ISER[wChannel >> 5] = wBit;
}

#endif
