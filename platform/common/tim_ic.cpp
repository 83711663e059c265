// Timer input capture and the slave-mode controller, shared by the STM32
// families: channels 1 and 2 and SMCR are the same IP on the general-purpose
// and advanced timers.
#include "device.h"

namespace {

constexpr uint32_t c_wChannel2Shift = 4U;  // CCER: channel 2's bits sit 4 above channel 1's
constexpr uint32_t c_wCcmrChannel2Shift = 8U;

// One capture channel (0: channel 1, 1: channel 2) on its input. CCxS may
// only change while the channel is off, so CCxE is cleared first and set
// again with the polarity.
void ic_config(TIM_TypeDef* TIMx, uint32_t wChannel, uint16_t hwPolarity, uint16_t hwSelection,
               uint16_t hwPrescaler, uint16_t hwFilter)
{
    const uint32_t wCcerShift = wChannel * c_wChannel2Shift;
    const uint32_t wCcmrShift = wChannel * c_wCcmrChannel2Shift;

    TIMx->CCER &= ~(TIM_CCER_CC1E << wCcerShift);

    uint32_t wCcmr = TIMx->CCMR1;
    wCcmr &= ~((TIM_CCMR1_CC1S | TIM_CCMR1_IC1PSC | TIM_CCMR1_IC1F) << wCcmrShift);
    wCcmr |= ((hwSelection & TIM_CCMR1_CC1S) | (hwPrescaler & TIM_CCMR1_IC1PSC) |
              ((static_cast<uint32_t>(hwFilter) << 4) & TIM_CCMR1_IC1F))
             << wCcmrShift;
    TIMx->CCMR1 = wCcmr;

    uint32_t wCcer = TIMx->CCER;
    wCcer &= ~((TIM_CCER_CC1P | TIM_CCER_CC1NP) << wCcerShift);
    wCcer |= ((hwPolarity & (TIM_CCER_CC1P | TIM_CCER_CC1NP)) | TIM_CCER_CC1E) << wCcerShift;
    TIMx->CCER = wCcer;
}

}  // namespace

void TIM_PWMIConfig(TIM_TypeDef* TIMx, const TIM_ICInitTypeDef* TIM_ICInitStruct)
{
    const uint16_t hwOppositePolarity = TIM_ICInitStruct->TIM_ICPolarity == TIM_ICPolarity_Rising
                                            ? TIM_ICPolarity_Falling
                                            : TIM_ICPolarity_Rising;
    const uint16_t hwOppositeSelection = TIM_ICInitStruct->TIM_ICSelection == TIM_ICSelection_DirectTI
                                             ? TIM_ICSelection_IndirectTI
                                             : TIM_ICSelection_DirectTI;
    const uint32_t wChannel = TIM_ICInitStruct->TIM_Channel == TIM_Channel_2 ? 1U : 0U;

    ic_config(TIMx, wChannel, TIM_ICInitStruct->TIM_ICPolarity, TIM_ICInitStruct->TIM_ICSelection,
              TIM_ICInitStruct->TIM_ICPrescaler, TIM_ICInitStruct->TIM_ICFilter);
    ic_config(TIMx, 1U - wChannel, hwOppositePolarity, hwOppositeSelection, TIM_ICInitStruct->TIM_ICPrescaler,
              TIM_ICInitStruct->TIM_ICFilter);
}

void TIM_SelectInputTrigger(TIM_TypeDef* TIMx, uint16_t TIM_InputTriggerSource)
{
    TIMx->SMCR = (TIMx->SMCR & ~TIM_SMCR_TS) | (TIM_InputTriggerSource & TIM_SMCR_TS);
}

void TIM_SelectSlaveMode(TIM_TypeDef* TIMx, uint16_t TIM_SlaveMode)
{
    TIMx->SMCR = (TIMx->SMCR & ~TIM_SMCR_SMS) | (TIM_SlaveMode & TIM_SMCR_SMS);
}

void TIM_SelectMasterSlaveMode(TIM_TypeDef* TIMx, uint16_t TIM_MasterSlaveMode)
{
    TIMx->SMCR = (TIMx->SMCR & ~TIM_SMCR_MSM) | (TIM_MasterSlaveMode & TIM_SMCR_MSM);
}

uint32_t TIM_GetCapture1(TIM_TypeDef* TIMx)
{
    return TIMx->CCR1;
}

uint32_t TIM_GetCapture2(TIM_TypeDef* TIMx)
{
    return TIMx->CCR2;
}
