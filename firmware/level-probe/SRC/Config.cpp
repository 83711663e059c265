// Board layer of level-probe: the shared STM32F302R8 start-up, the sensor
// module's pins (PA4 analog, PA10 digital) and ADC1 converting PA4.
#include "Config.h"
#include "LIB_Config.h"

#define PLL_SOURCE_HSE
#define CONFIG_USART2_MODE (USART_Mode_Tx)

static void device_init(void);
static void driver_init(void);
static void port_init(void);
static void adc1_init(void);

#include "F302R8/ConfigHead.inc"

static void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    port_init();
    adc1_init();
}

static void driver_init(void)
{
}

static void port_init(void)
{
    GPIO_InitTypeDef tGPIO;

    console_port_init(&tGPIO);

    // PA4: the module's analog output, ADC1 channel 5. Speed and output
    // type stay as the console left them; an analog pin ignores both.
    tGPIO.GPIO_Pin = GPIO_Pin_4;
    tGPIO.GPIO_Mode = GPIO_Mode_AN;
    tGPIO.GPIO_PuPd = GPIO_PuPd_NOPULL;
    GPIO_Init(GPIOA, &tGPIO);

    // PA10: the module's digital output; reads high when nothing drives it
    tGPIO.GPIO_Pin = GPIO_Pin_10;
    tGPIO.GPIO_Mode = GPIO_Mode_IN;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOA, &tGPIO);
}

#include "F302R8/ConfigCore.inc"

// ADC1 converting channel 5 back to back from the PLL clock / 4 (18 MHz at
// 72 MHz). Calibration runs while the ADC is still disabled.
static void adc1_init(void)
{
    ADC_CommonInitTypeDef tADC_Comm;
    ADC_InitTypeDef tADC;

    RCC_ADCCLKConfig(RCC_ADC12PLLCLK_Div4);
    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_ADC12, ENABLE);
    ADC_StructInit(&tADC);

    // The regulator needs 10 us to settle
    ADC_VoltageRegulatorCmd(ADC1, ENABLE);
    delay_us(15);

    ADC_SelectCalibrationMode(ADC1, ADC_CalibrationMode_Single);
    ADC_StartCalibration(ADC1);
    while (ADC_GetCalibrationStatus(ADC1) != RESET) {
    }

    tADC_Comm.ADC_Mode = ADC_Mode_Independent;
    tADC_Comm.ADC_Clock = ADC_Clock_AsynClkMode;
    tADC_Comm.ADC_DMAAccessMode = ADC_DMAAccessMode_Disabled;
    tADC_Comm.ADC_DMAMode = ADC_DMAMode_OneShot;
    tADC_Comm.ADC_TwoSamplingDelay = 2;
    ADC_CommonInit(ADC1, &tADC_Comm);

    tADC.ADC_ContinuousConvMode = ADC_ContinuousConvMode_Enable;
    tADC.ADC_Resolution = ADC_Resolution_12b;
    tADC.ADC_ExternalTrigConvEvent = ADC_ExternalTrigConvEvent_0;
    tADC.ADC_ExternalTrigEventEdge = ADC_ExternalTrigEventEdge_None;
    tADC.ADC_DataAlign = ADC_DataAlign_Right;
    tADC.ADC_OverrunMode = ADC_OverrunMode_Disable;
    tADC.ADC_AutoInjMode = ADC_AutoInjec_Disable;
    tADC.ADC_NbrOfRegChannel = 1;
    ADC_Init(ADC1, &tADC);

    ADC_RegularChannelConfig(ADC1, ADC_Channel_5, 1, ADC_SampleTime_19Cycles5);

    ADC_Cmd(ADC1, ENABLE);
    while (ADC_GetFlagStatus(ADC1, ADC_FLAG_RDY) != SET) {
    }

    ADC_StartConversion(ADC1);
}
