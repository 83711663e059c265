// GPIO port calls for the port IP of STM32F0, F3 and F4. Each register is
// read once, changed for all selected pins, and stored once.
#include "device.h"

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_InitStruct)
{
    const uint32_t wPins = GPIO_InitStruct->GPIO_Pin & 0xFFFFU;
    const uint32_t wMode = static_cast<uint32_t>(GPIO_InitStruct->GPIO_Mode) & 0x3U;
    const uint32_t wSpeed = static_cast<uint32_t>(GPIO_InitStruct->GPIO_Speed) & 0x3U;
    const uint32_t wOType = static_cast<uint32_t>(GPIO_InitStruct->GPIO_OType) & 0x1U;
    const uint32_t wPuPd = static_cast<uint32_t>(GPIO_InitStruct->GPIO_PuPd) & 0x3U;

    if (wPins == 0U) {
        return;
    }

    // Two-bit fields of MODER, OSPEEDR and PUPDR, one bit of OTYPER per pin
    uint32_t wField2 = 0U;  // mask of the two-bit fields of the pins
    uint32_t wMode2 = 0U;
    uint32_t wSpeed2 = 0U;
    uint32_t wPuPd2 = 0U;
    for (uint32_t wPin = 0U; wPin < 16U; ++wPin) {
        if ((wPins & (1U << wPin)) != 0U) {
            wField2 |= 3U << (2U * wPin);
            wMode2 |= wMode << (2U * wPin);
            wSpeed2 |= wSpeed << (2U * wPin);
            wPuPd2 |= wPuPd << (2U * wPin);
        }
    }

    // Output type and speed matter only to outputs; set them before the
    // mode so that a pin never drives with the old settings.
    if (GPIO_InitStruct->GPIO_Mode == GPIO_Mode_OUT || GPIO_InitStruct->GPIO_Mode == GPIO_Mode_AF) {
        GPIOx->OSPEEDR = (GPIOx->OSPEEDR & ~wField2) | wSpeed2;
        GPIOx->OTYPER = (GPIOx->OTYPER & ~wPins) | (wOType != 0U ? wPins : 0U);
    }
    GPIOx->MODER = (GPIOx->MODER & ~wField2) | wMode2;
    GPIOx->PUPDR = (GPIOx->PUPDR & ~wField2) | wPuPd2;
}

void GPIO_StructInit(GPIO_InitTypeDef* GPIO_InitStruct)
{
    GPIO_InitStruct->GPIO_Pin = GPIO_Pin_All;
    GPIO_InitStruct->GPIO_Mode = GPIO_Mode_IN;
    GPIO_InitStruct->GPIO_Speed = VB_GPIO_SPEED_DEFAULT;
    GPIO_InitStruct->GPIO_OType = GPIO_OType_PP;
    GPIO_InitStruct->GPIO_PuPd = GPIO_PuPd_NOPULL;
}

void GPIO_PinAFConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_PinSource, uint8_t GPIO_AF)
{
    const uint32_t wShift = (GPIO_PinSource & 0x7U) * 4U;
    const uint32_t wIndex = (GPIO_PinSource >> 3) & 0x1U;
    GPIOx->AFR[wIndex] = (GPIOx->AFR[wIndex] & ~(0xFU << wShift)) | (static_cast<uint32_t>(GPIO_AF & 0xFU) << wShift);
}

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->IDR & GPIO_Pin) != 0U ? static_cast<uint8_t>(Bit_SET) : static_cast<uint8_t>(Bit_RESET);
}

uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx)
{
    return static_cast<uint16_t>(GPIOx->IDR);
}

uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->ODR & GPIO_Pin) != 0U ? static_cast<uint8_t>(Bit_SET) : static_cast<uint8_t>(Bit_RESET);
}

uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx)
{
    return static_cast<uint16_t>(GPIOx->ODR);
}

// BSRR sets with its low half and resets with its high half, atomically
// against interrupts, on all three families.
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    GPIOx->BSRR = GPIO_Pin;
}

void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin)
{
    GPIOx->BSRR = static_cast<uint32_t>(GPIO_Pin) << 16;
}

void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal)
{
    if (BitVal != Bit_RESET) {
        GPIO_SetBits(GPIOx, GPIO_Pin);
    } else {
        GPIO_ResetBits(GPIOx, GPIO_Pin);
    }
}

void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal)
{
    GPIOx->ODR = PortVal;
}
