// USART flag and data calls for the USART IP of STM32F0 and F3: flags in
// ISR, cleared through ICR, separate receive and transmit data registers.
#include "device.h"

void USART_OverrunDetectionConfig(USART_TypeDef* USARTx, uint32_t USART_OVRDetection)
{
    USARTx->CR3 = (USARTx->CR3 & ~USART_CR3_OVRDIS) | (USART_OVRDetection & USART_CR3_OVRDIS);
}

FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint32_t USART_FLAG)
{
    return (USARTx->ISR & USART_FLAG) != 0U ? SET : RESET;
}

// ICR takes the clear bits at the positions of their ISR flags
void USART_ClearFlag(USART_TypeDef* USARTx, uint32_t USART_FLAG)
{
    USARTx->ICR = USART_FLAG;
}

void USART_SendData(USART_TypeDef* USARTx, uint16_t Data)
{
    USARTx->TDR = Data & 0x01FFU;
}

uint16_t USART_ReceiveData(USART_TypeDef* USARTx)
{
    return static_cast<uint16_t>(USARTx->RDR & 0x01FFU);
}
