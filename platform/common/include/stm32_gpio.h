// The kit's GPIO calls for the port IP shared by STM32F0, F3 and F4
// (MODER/OTYPER/OSPEEDR/PUPDR/IDR/ODR/BSRR/AFR). The family header supplies
// GPIO_TypeDef and GPIOSpeed_TypeDef, whose encodings differ per family.
#ifndef PLATFORM_STM32_GPIO_H
#define PLATFORM_STM32_GPIO_H

#include "device.h"

typedef enum {
    GPIO_Mode_IN = 0x00,
    GPIO_Mode_OUT = 0x01,
    GPIO_Mode_AF = 0x02,
    GPIO_Mode_AN = 0x03,
} GPIOMode_TypeDef;

typedef enum {
    GPIO_OType_PP = 0x00,
    GPIO_OType_OD = 0x01,
} GPIOOType_TypeDef;

typedef enum {
    GPIO_PuPd_NOPULL = 0x00,
    GPIO_PuPd_UP = 0x01,
    GPIO_PuPd_DOWN = 0x02,
} GPIOPuPd_TypeDef;

typedef enum {
    Bit_RESET = 0,
    Bit_SET,
} BitAction;

typedef struct {
    uint32_t GPIO_Pin;  // any OR of GPIO_Pin_x
    GPIOMode_TypeDef GPIO_Mode;
    GPIOSpeed_TypeDef GPIO_Speed;
    GPIOOType_TypeDef GPIO_OType;
    GPIOPuPd_TypeDef GPIO_PuPd;
} GPIO_InitTypeDef;

#define GPIO_Pin_0   ((uint16_t)0x0001)
#define GPIO_Pin_1   ((uint16_t)0x0002)
#define GPIO_Pin_2   ((uint16_t)0x0004)
#define GPIO_Pin_3   ((uint16_t)0x0008)
#define GPIO_Pin_4   ((uint16_t)0x0010)
#define GPIO_Pin_5   ((uint16_t)0x0020)
#define GPIO_Pin_6   ((uint16_t)0x0040)
#define GPIO_Pin_7   ((uint16_t)0x0080)
#define GPIO_Pin_8   ((uint16_t)0x0100)
#define GPIO_Pin_9   ((uint16_t)0x0200)
#define GPIO_Pin_10  ((uint16_t)0x0400)
#define GPIO_Pin_11  ((uint16_t)0x0800)
#define GPIO_Pin_12  ((uint16_t)0x1000)
#define GPIO_Pin_13  ((uint16_t)0x2000)
#define GPIO_Pin_14  ((uint16_t)0x4000)
#define GPIO_Pin_15  ((uint16_t)0x8000)
#define GPIO_Pin_All ((uint16_t)0xFFFF)

#define GPIO_PinSource0  ((uint8_t)0)
#define GPIO_PinSource1  ((uint8_t)1)
#define GPIO_PinSource2  ((uint8_t)2)
#define GPIO_PinSource3  ((uint8_t)3)
#define GPIO_PinSource4  ((uint8_t)4)
#define GPIO_PinSource5  ((uint8_t)5)
#define GPIO_PinSource6  ((uint8_t)6)
#define GPIO_PinSource7  ((uint8_t)7)
#define GPIO_PinSource8  ((uint8_t)8)
#define GPIO_PinSource9  ((uint8_t)9)
#define GPIO_PinSource10 ((uint8_t)10)
#define GPIO_PinSource11 ((uint8_t)11)
#define GPIO_PinSource12 ((uint8_t)12)
#define GPIO_PinSource13 ((uint8_t)13)
#define GPIO_PinSource14 ((uint8_t)14)
#define GPIO_PinSource15 ((uint8_t)15)

#define GPIO_AF_0  ((uint8_t)0)
#define GPIO_AF_1  ((uint8_t)1)
#define GPIO_AF_2  ((uint8_t)2)
#define GPIO_AF_3  ((uint8_t)3)
#define GPIO_AF_4  ((uint8_t)4)
#define GPIO_AF_5  ((uint8_t)5)
#define GPIO_AF_6  ((uint8_t)6)
#define GPIO_AF_7  ((uint8_t)7)
#define GPIO_AF_8  ((uint8_t)8)
#define GPIO_AF_9  ((uint8_t)9)
#define GPIO_AF_10 ((uint8_t)10)
#define GPIO_AF_11 ((uint8_t)11)
#define GPIO_AF_12 ((uint8_t)12)
#define GPIO_AF_13 ((uint8_t)13)
#define GPIO_AF_14 ((uint8_t)14)
#define GPIO_AF_15 ((uint8_t)15)

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_InitStruct);
void GPIO_StructInit(GPIO_InitTypeDef* GPIO_InitStruct);
void GPIO_PinAFConfig(GPIO_TypeDef* GPIOx, uint16_t GPIO_PinSource, uint8_t GPIO_AF);

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx);
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx);

void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal);
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal);

#endif
