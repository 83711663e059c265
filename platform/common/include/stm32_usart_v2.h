// The kit's USART calls for the USART IP of STM32F0 and F3 (CR1..CR3, BRR,
// ISR/ICR, separate RDR and TDR).
#ifndef PLATFORM_STM32_USART_V2_H
#define PLATFORM_STM32_USART_V2_H

#include "stm32_usart.h"

// ISR bits of this IP only
#define USART_FLAG_BUSY  ((uint32_t)0x00010000)
#define USART_FLAG_TEACK ((uint32_t)0x00200000)
#define USART_FLAG_REACK ((uint32_t)0x00400000)

// CR3.OVRDIS: with detection disabled a byte arriving while RDR is unread
// overwrites it; with detection on it sets ORE and the receiver stops
// delivering until ORECF is written
#define USART_OVRDetection_Enable  ((uint32_t)0x00000000)
#define USART_OVRDetection_Disable ((uint32_t)0x00001000)

void USART_OverrunDetectionConfig(USART_TypeDef* USARTx, uint32_t USART_OVRDetection);

#endif
