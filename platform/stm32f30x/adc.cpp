// ADC calls of the STM32F30x (the 12-bit SAR ADC with its own regulator and
// calibration).
#include "stm32f30x.h"

namespace {

// The common registers of the ADC pair an instance belongs to
ADC_Common_TypeDef* common_of(const ADC_TypeDef* ADCx)
{
    (void)ADCx;
    return ADC1_2;
}

}  // namespace

void ADC_StructInit(ADC_InitTypeDef* ADC_InitStruct)
{
    ADC_InitStruct->ADC_ContinuousConvMode = ADC_ContinuousConvMode_Disable;
    ADC_InitStruct->ADC_Resolution = ADC_Resolution_12b;
    ADC_InitStruct->ADC_ExternalTrigConvEvent = ADC_ExternalTrigConvEvent_0;
    ADC_InitStruct->ADC_ExternalTrigEventEdge = ADC_ExternalTrigEventEdge_None;
    ADC_InitStruct->ADC_DataAlign = ADC_DataAlign_Right;
    ADC_InitStruct->ADC_OverrunMode = ADC_OverrunMode_Disable;
    ADC_InitStruct->ADC_AutoInjMode = ADC_AutoInjec_Disable;
    ADC_InitStruct->ADC_NbrOfRegChannel = 1;
}

void ADC_CommonStructInit(ADC_CommonInitTypeDef* ADC_CommonInitStruct)
{
    ADC_CommonInitStruct->ADC_Mode = ADC_Mode_Independent;
    ADC_CommonInitStruct->ADC_Clock = ADC_Clock_AsynClkMode;
    ADC_CommonInitStruct->ADC_DMAAccessMode = ADC_DMAAccessMode_Disabled;
    ADC_CommonInitStruct->ADC_DMAMode = ADC_DMAMode_OneShot;
    ADC_CommonInitStruct->ADC_TwoSamplingDelay = 0;
}

void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* ADC_InitStruct)
{
    constexpr uint32_t c_wFields = ADC_CFGR_CONT | ADC_CFGR_RES | ADC_CFGR_EXTSEL | ADC_CFGR_EXTEN |
                                   ADC_CFGR_ALIGN | ADC_CFGR_OVRMOD | ADC_CFGR_JAUTO;
    const uint32_t wValues = ADC_InitStruct->ADC_ContinuousConvMode | ADC_InitStruct->ADC_Resolution |
                             ADC_InitStruct->ADC_ExternalTrigConvEvent | ADC_InitStruct->ADC_ExternalTrigEventEdge |
                             ADC_InitStruct->ADC_DataAlign | ADC_InitStruct->ADC_OverrunMode |
                             ADC_InitStruct->ADC_AutoInjMode;
    ADCx->CFGR = (ADCx->CFGR & ~c_wFields) | (wValues & c_wFields);

    // SQR1.L is the sequence length minus one
    const uint32_t wLength = ADC_InitStruct->ADC_NbrOfRegChannel != 0U ? ADC_InitStruct->ADC_NbrOfRegChannel - 1U : 0U;
    ADCx->SQR1 = (ADCx->SQR1 & ~ADC_SQR1_L) | (wLength & ADC_SQR1_L);
}

void ADC_CommonInit(ADC_TypeDef* ADCx, const ADC_CommonInitTypeDef* ADC_CommonInitStruct)
{
    ADC_Common_TypeDef* const ptCommon = common_of(ADCx);
    uint32_t wCcr = ptCommon->CCR;
    wCcr &= ~(ADC_CCR_MULTI | ADC_CCR_DELAY | ADC_CCR_DMACFG | ADC_CCR_MDMA | ADC_CCR_CKMODE);
    wCcr |= ADC_CommonInitStruct->ADC_Mode & ADC_CCR_MULTI;
    wCcr |= ADC_CommonInitStruct->ADC_Clock & ADC_CCR_CKMODE;
    wCcr |= ADC_CommonInitStruct->ADC_DMAAccessMode & ADC_CCR_MDMA;
    wCcr |= ADC_CommonInitStruct->ADC_DMAMode & ADC_CCR_DMACFG;
    wCcr |= (static_cast<uint32_t>(ADC_CommonInitStruct->ADC_TwoSamplingDelay) << 8) & ADC_CCR_DELAY;
    ptCommon->CCR = wCcr;
}

// ADVREGEN may change only through 00: off (10) -> 00 -> on (01), and back
void ADC_VoltageRegulatorCmd(ADC_TypeDef* ADCx, FunctionalState NewState)
{
    const uint32_t wCr = ADCx->CR & ~ADC_CR_ADVREGEN;
    ADCx->CR = wCr;
    ADCx->CR = wCr | (NewState != DISABLE ? ADC_CR_ADVREGEN_0 : ADC_CR_ADVREGEN_1);
}

void ADC_SelectCalibrationMode(ADC_TypeDef* ADCx, uint32_t ADC_CalibrationMode)
{
    ADCx->CR = (ADCx->CR & ~ADC_CR_ADCALDIF) | (ADC_CalibrationMode & ADC_CR_ADCALDIF);
}

void ADC_StartCalibration(ADC_TypeDef* ADCx)
{
    ADCx->CR |= ADC_CR_ADCAL;
}

// ADCAL stays set while the calibration runs
FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx)
{
    return (ADCx->CR & ADC_CR_ADCAL) != 0U ? SET : RESET;
}

uint32_t ADC_GetCalibrationValue(ADC_TypeDef* ADCx)
{
    return ADCx->CALFACT;
}

void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState NewState)
{
    ADCx->CR |= (NewState != DISABLE) ? ADC_CR_ADEN : ADC_CR_ADDIS;
}

void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t ADC_Channel, uint8_t Rank, uint8_t ADC_SampleTime)
{
    const uint32_t wChannel = ADC_Channel & 0x1FU;
    const uint32_t wSample = ADC_SampleTime & 0x7U;

    // Sample time: channels 1-9 in SMPR1, 10-18 in SMPR2, three bits each
    if (wChannel < 10U) {
        const uint32_t wShift = 3U * wChannel;
        ADCx->SMPR1 = (ADCx->SMPR1 & ~(0x7U << wShift)) | (wSample << wShift);
    } else {
        const uint32_t wShift = 3U * (wChannel - 10U);
        ADCx->SMPR2 = (ADCx->SMPR2 & ~(0x7U << wShift)) | (wSample << wShift);
    }

    // Rank: SQ1-4 in SQR1 from bit 6, SQ5-9 in SQR2, SQ10-14 in SQR3,
    // SQ15-16 in SQR4; six bits apart
    if (Rank >= 1U && Rank <= 4U) {
        const uint32_t wShift = 6U * Rank;
        ADCx->SQR1 = (ADCx->SQR1 & ~(0x1FU << wShift)) | (wChannel << wShift);
    } else if (Rank >= 5U && Rank <= 9U) {
        const uint32_t wShift = 6U * (Rank - 5U);
        ADCx->SQR2 = (ADCx->SQR2 & ~(0x1FU << wShift)) | (wChannel << wShift);
    } else if (Rank >= 10U && Rank <= 14U) {
        const uint32_t wShift = 6U * (Rank - 10U);
        ADCx->SQR3 = (ADCx->SQR3 & ~(0x1FU << wShift)) | (wChannel << wShift);
    } else if (Rank >= 15U && Rank <= 16U) {
        const uint32_t wShift = 6U * (Rank - 15U);
        ADCx->SQR4 = (ADCx->SQR4 & ~(0x1FU << wShift)) | (wChannel << wShift);
    }
}

void ADC_StartConversion(ADC_TypeDef* ADCx)
{
    ADCx->CR |= ADC_CR_ADSTART;
}

void ADC_StopConversion(ADC_TypeDef* ADCx)
{
    ADCx->CR |= ADC_CR_ADSTP;
}

FlagStatus ADC_GetStartConversionStatus(ADC_TypeDef* ADCx)
{
    return (ADCx->CR & ADC_CR_ADSTART) != 0U ? SET : RESET;
}

// Reading DR clears EOC
uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx)
{
    return static_cast<uint16_t>(ADCx->DR);
}

FlagStatus ADC_GetFlagStatus(ADC_TypeDef* ADCx, uint32_t ADC_FLAG)
{
    return (ADCx->ISR & ADC_FLAG) != 0U ? SET : RESET;
}

// ISR flags clear when written 1
void ADC_ClearFlag(ADC_TypeDef* ADCx, uint32_t ADC_FLAG)
{
    ADCx->ISR = ADC_FLAG;
}
