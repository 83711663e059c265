// The kit's RCC calls of the STM32F30x.
#ifndef STM32F30X_RCC_H
#define STM32F30X_RCC_H

#include "device.h"

typedef struct {
    uint32_t SYSCLK_Frequency;
    uint32_t HCLK_Frequency;
    uint32_t PCLK1_Frequency;
    uint32_t PCLK2_Frequency;
    uint32_t ADC12CLK_Frequency;
    uint32_t USART1CLK_Frequency;
    uint32_t USART2CLK_Frequency;
    uint32_t USART3CLK_Frequency;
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
#define RCC_AHBPeriph_TS    ((uint32_t)0x01000000)
#define RCC_AHBPeriph_ADC12 ((uint32_t)0x10000000)

// APB1ENR bits
#define RCC_APB1Periph_TIM2   ((uint32_t)0x00000001)
#define RCC_APB1Periph_TIM6   ((uint32_t)0x00000010)
#define RCC_APB1Periph_WWDG   ((uint32_t)0x00000800)
#define RCC_APB1Periph_SPI2   ((uint32_t)0x00004000)
#define RCC_APB1Periph_SPI3   ((uint32_t)0x00008000)
#define RCC_APB1Periph_USART2 ((uint32_t)0x00020000)
#define RCC_APB1Periph_USART3 ((uint32_t)0x00040000)
#define RCC_APB1Periph_I2C1   ((uint32_t)0x00200000)
#define RCC_APB1Periph_I2C2   ((uint32_t)0x00400000)
#define RCC_APB1Periph_USB    ((uint32_t)0x00800000)
#define RCC_APB1Periph_CAN1   ((uint32_t)0x02000000)
#define RCC_APB1Periph_PWR    ((uint32_t)0x10000000)
#define RCC_APB1Periph_DAC1   ((uint32_t)0x20000000)
#define RCC_APB1Periph_I2C3   ((uint32_t)0x40000000)

// APB2ENR bits
#define RCC_APB2Periph_SYSCFG ((uint32_t)0x00000001)
#define RCC_APB2Periph_TIM1   ((uint32_t)0x00000800)
#define RCC_APB2Periph_USART1 ((uint32_t)0x00004000)
#define RCC_APB2Periph_TIM15  ((uint32_t)0x00010000)
#define RCC_APB2Periph_TIM16  ((uint32_t)0x00020000)
#define RCC_APB2Periph_TIM17  ((uint32_t)0x00040000)

// CFGR2.ADC12PRES: the ADC clock from the PLL output through a divider
#define RCC_ADC12PLLCLK_OFF    ((uint32_t)0x00000000)
#define RCC_ADC12PLLCLK_Div1   ((uint32_t)0x00000100)
#define RCC_ADC12PLLCLK_Div2   ((uint32_t)0x00000110)
#define RCC_ADC12PLLCLK_Div4   ((uint32_t)0x00000120)
#define RCC_ADC12PLLCLK_Div6   ((uint32_t)0x00000130)
#define RCC_ADC12PLLCLK_Div8   ((uint32_t)0x00000140)
#define RCC_ADC12PLLCLK_Div10  ((uint32_t)0x00000150)
#define RCC_ADC12PLLCLK_Div12  ((uint32_t)0x00000160)
#define RCC_ADC12PLLCLK_Div16  ((uint32_t)0x00000170)
#define RCC_ADC12PLLCLK_Div32  ((uint32_t)0x00000180)
#define RCC_ADC12PLLCLK_Div64  ((uint32_t)0x00000190)
#define RCC_ADC12PLLCLK_Div128 ((uint32_t)0x000001A0)
#define RCC_ADC12PLLCLK_Div256 ((uint32_t)0x000001B0)

void RCC_AHBPeriphClockCmd(uint32_t RCC_AHBPeriph, FunctionalState NewState);
void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_ADCCLKConfig(uint32_t RCC_PLLCLK);
void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks);

#endif
