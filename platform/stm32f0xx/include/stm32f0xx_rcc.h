// The kit's RCC calls of the STM32F0xx.
#ifndef STM32F0XX_RCC_H
#define STM32F0XX_RCC_H

#include "device.h"

typedef struct {
    uint32_t SYSCLK_Frequency;
    uint32_t HCLK_Frequency;
    uint32_t PCLK_Frequency;
    uint32_t USART1CLK_Frequency;
    uint32_t USART2CLK_Frequency;
} RCC_ClocksTypeDef;

// AHBENR bits
#define RCC_AHBPeriph_DMA1  ((uint32_t)0x00000001)
#define RCC_AHBPeriph_SRAM  ((uint32_t)0x00000004)
#define RCC_AHBPeriph_FLITF ((uint32_t)0x00000010)
#define RCC_AHBPeriph_CRC   ((uint32_t)0x00000040)
#define RCC_AHBPeriph_GPIOA ((uint32_t)0x00020000)
#define RCC_AHBPeriph_GPIOB ((uint32_t)0x00040000)
#define RCC_AHBPeriph_GPIOC ((uint32_t)0x00080000)
#define RCC_AHBPeriph_GPIOD ((uint32_t)0x00100000)
#define RCC_AHBPeriph_GPIOF ((uint32_t)0x00400000)

// APB1ENR bits
#define RCC_APB1Periph_TIM3   ((uint32_t)0x00000002)
#define RCC_APB1Periph_TIM6   ((uint32_t)0x00000010)
#define RCC_APB1Periph_TIM14  ((uint32_t)0x00000100)
#define RCC_APB1Periph_WWDG   ((uint32_t)0x00000800)
#define RCC_APB1Periph_SPI2   ((uint32_t)0x00004000)
#define RCC_APB1Periph_USART2 ((uint32_t)0x00020000)
#define RCC_APB1Periph_I2C1   ((uint32_t)0x00200000)
#define RCC_APB1Periph_I2C2   ((uint32_t)0x00400000)
#define RCC_APB1Periph_PWR    ((uint32_t)0x10000000)

// APB2ENR bits
#define RCC_APB2Periph_SYSCFG ((uint32_t)0x00000001)
#define RCC_APB2Periph_ADC1   ((uint32_t)0x00000200)
#define RCC_APB2Periph_TIM1   ((uint32_t)0x00000800)
#define RCC_APB2Periph_SPI1   ((uint32_t)0x00001000)
#define RCC_APB2Periph_USART1 ((uint32_t)0x00004000)
#define RCC_APB2Periph_TIM15  ((uint32_t)0x00010000)
#define RCC_APB2Periph_TIM16  ((uint32_t)0x00020000)
#define RCC_APB2Periph_TIM17  ((uint32_t)0x00040000)
#define RCC_APB2Periph_DBGMCU ((uint32_t)0x00400000)

void RCC_AHBPeriphClockCmd(uint32_t RCC_AHBPeriph, FunctionalState NewState);
void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks);

#endif
