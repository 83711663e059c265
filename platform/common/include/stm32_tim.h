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

// Input capture of channels 1 and 2 (timers with a slave-mode controller).
// The selection, prescaler and polarity values are the register fields at
// their positions for channel 1; the calls shift them for channel 2.
typedef struct {
    uint16_t TIM_Channel;
    uint16_t TIM_ICPolarity;
    uint16_t TIM_ICSelection;
    uint16_t TIM_ICPrescaler;
    uint16_t TIM_ICFilter;  // 0 to 15
} TIM_ICInitTypeDef;

#define TIM_Channel_1 ((uint16_t)0x0000)
#define TIM_Channel_2 ((uint16_t)0x0004)

// CCxP and CCxNP
#define TIM_ICPolarity_Rising   ((uint16_t)0x0000)
#define TIM_ICPolarity_Falling  ((uint16_t)0x0002)
#define TIM_ICPolarity_BothEdge ((uint16_t)0x000A)

// CCxS: the channel's own input, the neighbour's, or the trigger
#define TIM_ICSelection_DirectTI   ((uint16_t)0x0001)
#define TIM_ICSelection_IndirectTI ((uint16_t)0x0002)
#define TIM_ICSelection_TRC        ((uint16_t)0x0003)

#define TIM_ICPSC_DIV1 ((uint16_t)0x0000)
#define TIM_ICPSC_DIV2 ((uint16_t)0x0004)
#define TIM_ICPSC_DIV4 ((uint16_t)0x0008)
#define TIM_ICPSC_DIV8 ((uint16_t)0x000C)

// SMCR.TS
#define TIM_TS_ITR0    ((uint16_t)0x0000)
#define TIM_TS_ITR1    ((uint16_t)0x0010)
#define TIM_TS_ITR2    ((uint16_t)0x0020)
#define TIM_TS_ITR3    ((uint16_t)0x0030)
#define TIM_TS_TI1F_ED ((uint16_t)0x0040)
#define TIM_TS_TI1FP1  ((uint16_t)0x0050)
#define TIM_TS_TI2FP2  ((uint16_t)0x0060)
#define TIM_TS_ETRF    ((uint16_t)0x0070)

// SMCR.SMS
#define TIM_SlaveMode_Reset     ((uint16_t)0x0004)
#define TIM_SlaveMode_Gated     ((uint16_t)0x0005)
#define TIM_SlaveMode_Trigger   ((uint16_t)0x0006)
#define TIM_SlaveMode_External1 ((uint16_t)0x0007)

// SMCR.MSM
#define TIM_MasterSlaveMode_Enable  ((uint16_t)0x0080)
#define TIM_MasterSlaveMode_Disable ((uint16_t)0x0000)

#define TIM_FLAG_CC1OF ((uint32_t)0x0200)
#define TIM_FLAG_CC2OF ((uint32_t)0x0400)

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

// PWM input: the given channel as set, the other one on the same input with
// the opposite edge, so one captures the period and the other the high time.
void TIM_PWMIConfig(TIM_TypeDef* TIMx, const TIM_ICInitTypeDef* TIM_ICInitStruct);
void TIM_SelectInputTrigger(TIM_TypeDef* TIMx, uint16_t TIM_InputTriggerSource);
void TIM_SelectSlaveMode(TIM_TypeDef* TIMx, uint16_t TIM_SlaveMode);
void TIM_SelectMasterSlaveMode(TIM_TypeDef* TIMx, uint16_t TIM_MasterSlaveMode);
uint32_t TIM_GetCapture1(TIM_TypeDef* TIMx);
uint32_t TIM_GetCapture2(TIM_TypeDef* TIMx);

#endif
