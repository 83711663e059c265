// USART flag and data calls for the older USART IP of the STM32F4: flags in
// SR, one data register for both ways.
#include "device.h"

FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint32_t USART_FLAG)
{
    return (USARTx->SR & USART_FLAG) != 0U ? SET : RESET;
}

// CTS, LBD, TC and RXNE clear on a written 0 and keep on a 1; the other
// flags are read-only here and clear by the SR-then-DR read sequence.
void USART_ClearFlag(USART_TypeDef* USARTx, uint32_t USART_FLAG)
{
    USARTx->SR = ~USART_FLAG & (USART_FLAG_CTS | USART_FLAG_LBD | USART_FLAG_TC | USART_FLAG_RXNE);
}

// Writing DR clears TC once SR has been read, as fputc's poll does
void USART_SendData(USART_TypeDef* USARTx, uint16_t Data)
{
    USARTx->DR = Data & 0x01FFU;
}

uint16_t USART_ReceiveData(USART_TypeDef* USARTx)
{
    return static_cast<uint16_t>(USARTx->DR & 0x01FFU);
}
