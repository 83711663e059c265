// Timer time base and update interrupt, shared by the STM32 families.
#include "device.h"

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct)
{
    if (VB_TIM_HAS_DIRECTION(TIMx) || VB_TIM_HAS_CKD(TIMx)) {
        uint32_t wCr1 = TIMx->CR1;
        if (VB_TIM_HAS_DIRECTION(TIMx)) {
            wCr1 = (wCr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) |
                   (TIM_TimeBaseInitStruct->TIM_CounterMode & (TIM_CR1_DIR | TIM_CR1_CMS));
        }
        if (VB_TIM_HAS_CKD(TIMx)) {
            wCr1 = (wCr1 & ~TIM_CR1_CKD) | (TIM_TimeBaseInitStruct->TIM_ClockDivision & TIM_CR1_CKD);
        }
        TIMx->CR1 = wCr1;
    }

    TIMx->ARR = TIM_TimeBaseInitStruct->TIM_Period;
    TIMx->PSC = TIM_TimeBaseInitStruct->TIM_Prescaler;
    if (VB_TIM_HAS_RCR(TIMx)) {
        TIMx->RCR = TIM_TimeBaseInitStruct->TIM_RepetitionCounter;
    }

    // PSC is preloaded: an update event makes it count at the new rate at
    // once. The event also raises UIF.
    TIMx->EGR = TIM_EGR_UG;
}

void TIM_TimeBaseStructInit(TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct)
{
    TIM_TimeBaseInitStruct->TIM_Period = 0xFFFFFFFFU;
    TIM_TimeBaseInitStruct->TIM_Prescaler = 0x0000;
    TIM_TimeBaseInitStruct->TIM_ClockDivision = TIM_CKD_DIV1;
    TIM_TimeBaseInitStruct->TIM_CounterMode = TIM_CounterMode_Up;
    TIM_TimeBaseInitStruct->TIM_RepetitionCounter = 0x0000;
}

void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        TIMx->CR1 |= TIM_CR1_CEN;
    } else {
        TIMx->CR1 &= ~TIM_CR1_CEN;
    }
}

void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t TIM_IT, FunctionalState NewState)
{
    if (NewState != DISABLE) {
        TIMx->DIER |= TIM_IT;
    } else {
        TIMx->DIER &= ~static_cast<uint32_t>(TIM_IT);
    }
}

ITStatus TIM_GetITStatus(TIM_TypeDef* TIMx, uint16_t TIM_IT)
{
    const bool bFlag = (TIMx->SR & TIM_IT) != 0U;
    const bool bEnabled = (TIMx->DIER & TIM_IT) != 0U;
    return (bFlag && bEnabled) ? SET : RESET;
}

// SR flags are cleared by writing 0 and kept by writing 1. No read-modify-
// write, which would clear a flag raised in between; reserved bits stay 0.
void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t TIM_IT)
{
    TIMx->SR = ~static_cast<uint32_t>(TIM_IT) & VB_TIM_SR_FLAGS(TIMx);
}

FlagStatus TIM_GetFlagStatus(TIM_TypeDef* TIMx, uint32_t TIM_FLAG)
{
    return (TIMx->SR & TIM_FLAG) != 0U ? SET : RESET;
}

void TIM_ClearFlag(TIM_TypeDef* TIMx, uint32_t TIM_FLAG)
{
    TIMx->SR = ~TIM_FLAG & VB_TIM_SR_FLAGS(TIMx);
}

uint32_t TIM_GetCounter(TIM_TypeDef* TIMx)
{
    return TIMx->CNT;
}

void TIM_SetCounter(TIM_TypeDef* TIMx, uint32_t Counter)
{
    TIMx->CNT = Counter;
}
