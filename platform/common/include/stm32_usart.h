// The kit's USART calls, shared by both USART IPs of the STM32 families: the
// set-up record, the frame and mode values (the CR1/CR2/CR3 bits they stand
// for are the same on both) and the status flags both have. The IP's own
// header adds its flags; the family header supplies USART_TypeDef and the
// kernel clock of each instance.
#ifndef PLATFORM_STM32_USART_H
#define PLATFORM_STM32_USART_H

#include "device.h"

typedef struct {
    uint32_t USART_BaudRate;
    uint32_t USART_WordLength;
    uint32_t USART_StopBits;
    uint32_t USART_Parity;
    uint32_t USART_Mode;
    uint32_t USART_HardwareFlowControl;
} USART_InitTypeDef;

// Values are the register bits they stand for
#define USART_WordLength_8b ((uint32_t)0x00000000)
#define USART_WordLength_9b ((uint32_t)0x00001000)  // CR1.M

#define USART_StopBits_1   ((uint32_t)0x00000000)
#define USART_StopBits_2   ((uint32_t)0x00002000)  // CR2.STOP
#define USART_StopBits_1_5 ((uint32_t)0x00003000)

#define USART_Parity_No   ((uint32_t)0x00000000)
#define USART_Parity_Even ((uint32_t)0x00000400)  // CR1.PCE
#define USART_Parity_Odd  ((uint32_t)0x00000600)  // CR1.PCE | CR1.PS

#define USART_Mode_Rx ((uint32_t)0x00000004)  // CR1.RE
#define USART_Mode_Tx ((uint32_t)0x00000008)  // CR1.TE

#define USART_HardwareFlowControl_None    ((uint32_t)0x00000000)
#define USART_HardwareFlowControl_RTS     ((uint32_t)0x00000100)  // CR3.RTSE
#define USART_HardwareFlowControl_CTS     ((uint32_t)0x00000200)  // CR3.CTSE
#define USART_HardwareFlowControl_RTS_CTS ((uint32_t)0x00000300)

// Status flags: bits of ISR on the newer IP, of SR on the older, at the same
// positions
#define USART_FLAG_PE    ((uint32_t)0x00000001)
#define USART_FLAG_FE    ((uint32_t)0x00000002)
#define USART_FLAG_NE    ((uint32_t)0x00000004)
#define USART_FLAG_ORE   ((uint32_t)0x00000008)
#define USART_FLAG_IDLE  ((uint32_t)0x00000010)
#define USART_FLAG_RXNE  ((uint32_t)0x00000020)
#define USART_FLAG_TC    ((uint32_t)0x00000040)
#define USART_FLAG_TXE   ((uint32_t)0x00000080)

void USART_Init(USART_TypeDef* USARTx, const USART_InitTypeDef* USART_InitStruct);
void USART_StructInit(USART_InitTypeDef* USART_InitStruct);
void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState);
FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint32_t USART_FLAG);
void USART_ClearFlag(USART_TypeDef* USARTx, uint32_t USART_FLAG);
void USART_SendData(USART_TypeDef* USARTx, uint16_t Data);
uint16_t USART_ReceiveData(USART_TypeDef* USARTx);

// Kernel clock of a USART instance in Hz, from the family's clock tree.
uint32_t vb_usart_clock_hz(const USART_TypeDef* USARTx);

#endif
