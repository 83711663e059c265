// The kit's ADC calls of the STM32F30x.
#ifndef STM32F30X_ADC_H
#define STM32F30X_ADC_H

#include "device.h"

typedef struct {
    uint32_t ADC_ContinuousConvMode;
    uint32_t ADC_Resolution;
    uint32_t ADC_ExternalTrigConvEvent;
    uint32_t ADC_ExternalTrigEventEdge;
    uint32_t ADC_DataAlign;
    uint32_t ADC_OverrunMode;
    uint32_t ADC_AutoInjMode;
    uint8_t ADC_NbrOfRegChannel;  // 1 to 16
} ADC_InitTypeDef;

typedef struct {
    uint32_t ADC_Mode;
    uint32_t ADC_Clock;
    uint32_t ADC_DMAAccessMode;
    uint32_t ADC_DMAMode;
    uint8_t ADC_TwoSamplingDelay;  // 0 to 15 ADC clock cycles
} ADC_CommonInitTypeDef;

// CFGR fields
#define ADC_ContinuousConvMode_Disable ((uint32_t)0x00000000)
#define ADC_ContinuousConvMode_Enable  ((uint32_t)0x00002000)

#define ADC_Resolution_12b ((uint32_t)0x00000000)
#define ADC_Resolution_10b ((uint32_t)0x00000008)
#define ADC_Resolution_8b  ((uint32_t)0x00000010)
#define ADC_Resolution_6b  ((uint32_t)0x00000018)

#define ADC_ExternalTrigConvEvent_0  ((uint32_t)0x00000000)
#define ADC_ExternalTrigConvEvent_1  ((uint32_t)0x00000040)
#define ADC_ExternalTrigConvEvent_2  ((uint32_t)0x00000080)
#define ADC_ExternalTrigConvEvent_3  ((uint32_t)0x000000C0)
#define ADC_ExternalTrigConvEvent_4  ((uint32_t)0x00000100)
#define ADC_ExternalTrigConvEvent_5  ((uint32_t)0x00000140)
#define ADC_ExternalTrigConvEvent_6  ((uint32_t)0x00000180)
#define ADC_ExternalTrigConvEvent_7  ((uint32_t)0x000001C0)
#define ADC_ExternalTrigConvEvent_8  ((uint32_t)0x00000200)
#define ADC_ExternalTrigConvEvent_9  ((uint32_t)0x00000240)
#define ADC_ExternalTrigConvEvent_10 ((uint32_t)0x00000280)
#define ADC_ExternalTrigConvEvent_11 ((uint32_t)0x000002C0)
#define ADC_ExternalTrigConvEvent_12 ((uint32_t)0x00000300)
#define ADC_ExternalTrigConvEvent_13 ((uint32_t)0x00000340)
#define ADC_ExternalTrigConvEvent_14 ((uint32_t)0x00000380)
#define ADC_ExternalTrigConvEvent_15 ((uint32_t)0x000003C0)

#define ADC_ExternalTrigEventEdge_None        ((uint32_t)0x00000000)
#define ADC_ExternalTrigEventEdge_RisingEdge  ((uint32_t)0x00000400)
#define ADC_ExternalTrigEventEdge_FallingEdge ((uint32_t)0x00000800)
#define ADC_ExternalTrigEventEdge_BothEdge    ((uint32_t)0x00000C00)

#define ADC_DataAlign_Right ((uint32_t)0x00000000)
#define ADC_DataAlign_Left  ((uint32_t)0x00000020)

#define ADC_OverrunMode_Disable ((uint32_t)0x00000000)
#define ADC_OverrunMode_Enable  ((uint32_t)0x00001000)

#define ADC_AutoInjec_Disable ((uint32_t)0x00000000)
#define ADC_AutoInjec_Enable  ((uint32_t)0x02000000)

// CCR fields
#define ADC_Mode_Independent ((uint32_t)0x00000000)

#define ADC_Clock_AsynClkMode  ((uint32_t)0x00000000)  // from RCC_ADCCLKConfig
#define ADC_Clock_SynClkModeDiv1 ((uint32_t)0x00010000)
#define ADC_Clock_SynClkModeDiv2 ((uint32_t)0x00020000)
#define ADC_Clock_SynClkModeDiv4 ((uint32_t)0x00030000)

#define ADC_DMAAccessMode_Disabled ((uint32_t)0x00000000)
#define ADC_DMAAccessMode_1        ((uint32_t)0x00008000)
#define ADC_DMAAccessMode_2        ((uint32_t)0x0000C000)

#define ADC_DMAMode_OneShot  ((uint32_t)0x00000000)
#define ADC_DMAMode_Circular ((uint32_t)0x00002000)

#define ADC_Channel_1  ((uint8_t)1)
#define ADC_Channel_2  ((uint8_t)2)
#define ADC_Channel_3  ((uint8_t)3)
#define ADC_Channel_4  ((uint8_t)4)
#define ADC_Channel_5  ((uint8_t)5)
#define ADC_Channel_6  ((uint8_t)6)
#define ADC_Channel_7  ((uint8_t)7)
#define ADC_Channel_8  ((uint8_t)8)
#define ADC_Channel_9  ((uint8_t)9)
#define ADC_Channel_10 ((uint8_t)10)
#define ADC_Channel_11 ((uint8_t)11)
#define ADC_Channel_12 ((uint8_t)12)
#define ADC_Channel_13 ((uint8_t)13)
#define ADC_Channel_14 ((uint8_t)14)
#define ADC_Channel_15 ((uint8_t)15)
#define ADC_Channel_16 ((uint8_t)16)
#define ADC_Channel_17 ((uint8_t)17)
#define ADC_Channel_18 ((uint8_t)18)
#define ADC_Channel_TempSensor ADC_Channel_16
#define ADC_Channel_Vbat       ADC_Channel_17
#define ADC_Channel_Vrefint    ADC_Channel_18

// SMPRx encoding, in ADC clock cycles
#define ADC_SampleTime_1Cycles5   ((uint8_t)0x00)
#define ADC_SampleTime_2Cycles5   ((uint8_t)0x01)
#define ADC_SampleTime_4Cycles5   ((uint8_t)0x02)
#define ADC_SampleTime_7Cycles5   ((uint8_t)0x03)
#define ADC_SampleTime_19Cycles5  ((uint8_t)0x04)
#define ADC_SampleTime_61Cycles5  ((uint8_t)0x05)
#define ADC_SampleTime_181Cycles5 ((uint8_t)0x06)
#define ADC_SampleTime_601Cycles5 ((uint8_t)0x07)

#define ADC_CalibrationMode_Single       ((uint32_t)0x00000000)
#define ADC_CalibrationMode_Differential ((uint32_t)0x40000000)  // CR.ADCALDIF

// ISR bits
#define ADC_FLAG_RDY   ((uint32_t)0x00000001)
#define ADC_FLAG_EOSMP ((uint32_t)0x00000002)
#define ADC_FLAG_EOC   ((uint32_t)0x00000004)
#define ADC_FLAG_EOS   ((uint32_t)0x00000008)
#define ADC_FLAG_OVR   ((uint32_t)0x00000010)
#define ADC_FLAG_JEOC  ((uint32_t)0x00000020)
#define ADC_FLAG_JEOS  ((uint32_t)0x00000040)
#define ADC_FLAG_AWD1  ((uint32_t)0x00000080)
#define ADC_FLAG_AWD2  ((uint32_t)0x00000100)
#define ADC_FLAG_AWD3  ((uint32_t)0x00000200)
#define ADC_FLAG_JQOVF ((uint32_t)0x00000400)

void ADC_StructInit(ADC_InitTypeDef* ADC_InitStruct);
void ADC_CommonStructInit(ADC_CommonInitTypeDef* ADC_CommonInitStruct);
void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* ADC_InitStruct);
void ADC_CommonInit(ADC_TypeDef* ADCx, const ADC_CommonInitTypeDef* ADC_CommonInitStruct);
void ADC_VoltageRegulatorCmd(ADC_TypeDef* ADCx, FunctionalState NewState);
void ADC_SelectCalibrationMode(ADC_TypeDef* ADCx, uint32_t ADC_CalibrationMode);
void ADC_StartCalibration(ADC_TypeDef* ADCx);
FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx);
uint32_t ADC_GetCalibrationValue(ADC_TypeDef* ADCx);
void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState NewState);
void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t ADC_Channel, uint8_t Rank, uint8_t ADC_SampleTime);
void ADC_StartConversion(ADC_TypeDef* ADCx);
void ADC_StopConversion(ADC_TypeDef* ADCx);
FlagStatus ADC_GetStartConversionStatus(ADC_TypeDef* ADCx);
uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx);
FlagStatus ADC_GetFlagStatus(ADC_TypeDef* ADCx, uint32_t ADC_FLAG);
void ADC_ClearFlag(ADC_TypeDef* ADCx, uint32_t ADC_FLAG);

#endif
