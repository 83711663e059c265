// USART set-up calls for both USART IPs of the STM32 families: CR1, CR2,
// CR3 and BRR carry the same fields under the same names on the older
// (SR/DR, F4) and the newer (ISR/ICR/RDR/TDR, F0 and F3) IP; only UE moved,
// and the family header gives its position.
#include "device.h"

void USART_Init(USART_TypeDef* USARTx, const USART_InitTypeDef* USART_InitStruct)
{
    // Frame format bits are writable only while the USART is disabled (the
    // newer IP enforces it; on the older one it is the safe order too)
    uint32_t wCr1 = USARTx->CR1;
    if ((wCr1 & USART_CR1_UE) != 0U) {
        wCr1 &= ~USART_CR1_UE;
        USARTx->CR1 = wCr1;
    }

    USARTx->CR2 = (USARTx->CR2 & ~USART_CR2_STOP) | (USART_InitStruct->USART_StopBits & USART_CR2_STOP);

    wCr1 &= ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE);
    wCr1 |= USART_InitStruct->USART_WordLength & USART_CR1_M;
    wCr1 |= USART_InitStruct->USART_Parity & (USART_CR1_PCE | USART_CR1_PS);
    wCr1 |= USART_InitStruct->USART_Mode & (USART_CR1_TE | USART_CR1_RE);
    USARTx->CR1 = wCr1;

    USARTx->CR3 = (USARTx->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) |
                  (USART_InitStruct->USART_HardwareFlowControl & (USART_CR3_RTSE | USART_CR3_CTSE));

    // Divisor rounded to the nearest integer, for 115200: 313 at 36 MHz and 35
    // at 4 MHz (F3), 365 at 42 MHz and 139 at 16 MHz (F4)
    const uint32_t wClock = vb_usart_clock_hz(USARTx);
    const uint32_t wBaud = USART_InitStruct->USART_BaudRate;
    if (wBaud == 0U) {
        return;
    }
    uint32_t wBrr;
    if ((wCr1 & USART_CR1_OVER8) != 0U) {
        // 8x oversampling: BRR[2:0] holds the fraction shifted right by one
        const uint32_t wDiv = (2U * wClock + wBaud / 2U) / wBaud;
        wBrr = (wDiv & 0xFFF0U) | ((wDiv & 0x000FU) >> 1);
    } else {
        wBrr = wClock / wBaud;
        if ((wClock % wBaud) >= (wBaud + 1U) / 2U) {
            ++wBrr;
        }
    }
    USARTx->BRR = wBrr & 0xFFFFU;
}

void USART_StructInit(USART_InitTypeDef* USART_InitStruct)
{
    USART_InitStruct->USART_BaudRate = 9600;
    USART_InitStruct->USART_WordLength = USART_WordLength_8b;
    USART_InitStruct->USART_StopBits = USART_StopBits_1;
    USART_InitStruct->USART_Parity = USART_Parity_No;
    USART_InitStruct->USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
    USART_InitStruct->USART_HardwareFlowControl = USART_HardwareFlowControl_None;
}

void USART_Cmd(USART_TypeDef* USARTx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        USARTx->CR1 |= USART_CR1_UE;
    } else {
        USARTx->CR1 &= ~USART_CR1_UE;
    }
}
