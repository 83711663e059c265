// The kit's USART calls for the older USART IP of the STM32F4 (SR, one DR
// for both ways, BRR, CR1..CR3, GTPR).
#ifndef PLATFORM_STM32_USART_V1_H
#define PLATFORM_STM32_USART_V1_H

#include "stm32_usart.h"

// SR bits of this IP only
#define USART_FLAG_LBD ((uint32_t)0x00000100)
#define USART_FLAG_CTS ((uint32_t)0x00000200)

#endif
