// Board layer of tint-probe: the shared STM32F302R8 start-up, the sensor's
// filter-select pins (PA8 S2, PA9 S3) and its output on PA1 into TIM2
// channel 2, which captures the period.
#include "Config.h"
#include "LIB_Config.h"

#define PLL_SOURCE_HSE
#define CONFIG_USART2_MODE (USART_Mode_Tx)
#define CONFIG_PRIORITY_GROUP_2

static void device_init(void);
static void driver_init(void);
static void port_init(void);
static void timer2_init(void);

#include "F302R8/ConfigHead.inc"

// The timer runs before PA1 is switched to it
static void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    timer2_init();
    port_init();
}

static void driver_init(void)
{
    tcs3200_init();
}

static void port_init(void)
{
    GPIO_InitTypeDef tGPIO;

    console_port_init(&tGPIO);

    // PA1: the sensor's output, TIM2_CH2 in AF1
    tGPIO.GPIO_Pin = GPIO_Pin_1;
    tGPIO.GPIO_Mode = GPIO_Mode_AF;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_NOPULL;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    GPIO_Init(GPIOA, &tGPIO);
    GPIO_PinAFConfig(GPIOA, GPIO_PinSource1, GPIO_AF_1);

    // PA8, PA9: the sensor's S2 and S3
    tGPIO.GPIO_Pin = GPIO_Pin_8 | GPIO_Pin_9;
    tGPIO.GPIO_Mode = GPIO_Mode_OUT;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    GPIO_Init(GPIOA, &tGPIO);
}

#include "F302R8/ConfigCore.inc"

// The period of the sensor's output in timer clocks: each rising edge on
// TI2 copies the count into CCR2 and restarts the counter (slave reset on
// TI2FP2); CCR1 takes the high time on the falling edge. The time base keeps
// its reset values, prescaler 0 and the full 32-bit reload, so TIM2 counts
// at the APB1 timer clock, twice PCLK1: the core clock.
static void timer2_init(void)
{
    TIM_ICInitTypeDef tTIM;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM2, ENABLE);

    tTIM.TIM_Channel = TIM_Channel_2;
    tTIM.TIM_ICPolarity = TIM_ICPolarity_Rising;
    tTIM.TIM_ICSelection = TIM_ICSelection_DirectTI;
    tTIM.TIM_ICPrescaler = TIM_ICPSC_DIV1;
    tTIM.TIM_ICFilter = 0;
    TIM_PWMIConfig(TIM2, &tTIM);

    TIM_SelectInputTrigger(TIM2, TIM_TS_TI2FP2);
    TIM_SelectSlaveMode(TIM2, TIM_SlaveMode_Reset);
    TIM_SelectMasterSlaveMode(TIM2, TIM_MasterSlaveMode_Enable);

    TIM_Cmd(TIM2, ENABLE);
}
