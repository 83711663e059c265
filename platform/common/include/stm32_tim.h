// The kit's timer time-base and update-interrupt calls, shared by the STM32
// families: the counter, prescaler, auto-reload and update event are the
// same IP on basic, general-purpose and advanced timers. The family header
// supplies TIM_TypeDef and which instances have which CR1/RCR features:
//   VB_TIM_HAS_DIRECTION(TIMx)  CR1.DIR and CR1.CMS
//   VB_TIM_HAS_CKD(TIMx)        CR1.CKD
//   VB_TIM_HAS_RCR(TIMx)        repetition counter
//   VB_TIM_SR_FLAGS(TIMx)       the flags its SR implements
#ifndef PLATFORM_STM32_TIM_H
#define PLATFORM_STM32_TIM_H

#include "device.h"

typedef struct {
    uint16_t TIM_Prescaler;
    uint16_t TIM_CounterMode;
    uint32_t TIM_Period;
    uint16_t TIM_ClockDivision;
    uint16_t TIM_RepetitionCounter;
} TIM_TimeBaseInitTypeDef;

#define TIM_CounterMode_Up             ((uint16_t)0x0000)
#define TIM_CounterMode_Down           ((uint16_t)0x0010)
#define TIM_CounterMode_CenterAligned1 ((uint16_t)0x0020)
#define TIM_CounterMode_CenterAligned2 ((uint16_t)0x0040)
#define TIM_CounterMode_CenterAligned3 ((uint16_t)0x0060)

#define TIM_CKD_DIV1 ((uint16_t)0x0000)
#define TIM_CKD_DIV2 ((uint16_t)0x0100)
#define TIM_CKD_DIV4 ((uint16_t)0x0200)

// DIER enable bits; the same positions are the flags in SR
#define TIM_IT_Update  ((uint16_t)0x0001)
#define TIM_IT_CC1     ((uint16_t)0x0002)
#define TIM_IT_CC2     ((uint16_t)0x0004)
#define TIM_IT_CC3     ((uint16_t)0x0008)
#define TIM_IT_CC4     ((uint16_t)0x0010)
#define TIM_IT_COM     ((uint16_t)0x0020)
#define TIM_IT_Trigger ((uint16_t)0x0040)
#define TIM_IT_Break   ((uint16_t)0x0080)

#define TIM_FLAG_Update  ((uint32_t)0x0001)
#define TIM_FLAG_CC1     ((uint32_t)0x0002)
#define TIM_FLAG_CC2     ((uint32_t)0x0004)
#define TIM_FLAG_CC3     ((uint32_t)0x0008)
#define TIM_FLAG_CC4     ((uint32_t)0x0010)
#define TIM_FLAG_Trigger ((uint32_t)0x0040)

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct);
void TIM_TimeBaseStructInit(TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct);
void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState);
void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t TIM_IT, FunctionalState NewState);
ITStatus TIM_GetITStatus(TIM_TypeDef* TIMx, uint16_t TIM_IT);
void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t TIM_IT);
FlagStatus TIM_GetFlagStatus(TIM_TypeDef* TIMx, uint32_t TIM_FLAG);
void TIM_ClearFlag(TIM_TypeDef* TIMx, uint32_t TIM_FLAG);
uint32_t TIM_GetCounter(TIM_TypeDef* TIMx);
void TIM_SetCounter(TIM_TypeDef* TIMx, uint32_t Counter);

#endif
