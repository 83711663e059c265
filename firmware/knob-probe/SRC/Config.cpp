// Board layer of knob-probe: the shared STM32F302R8 start-up, the encoder
// module's pins (PB4, PB5 phases, PB10 switch) and the 1 ms TIM6 tick.
#include "Config.h"
#include "LIB_Config.h"

#define PLL_SOURCE_HSE
#define CONFIG_USART2_MODE (USART_Mode_Tx)
#define CONFIG_PRIORITY_GROUP_2

volatile bool g_bFlag = false;

static void device_init(void);
static void driver_init(void);
static void port_init(void);
static void timer6_init(uint16_t hwPeriod, uint16_t hwPrescaler);

#include "F302R8/ConfigHead.inc"

static void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    timer6_init(9, 7199);
    port_init();
}

// Runs masked, after the pins are set up: the decoder starts from the
// resting phase state, so nothing is counted at start.
static void driver_init(void)
{
    rotary_encoder_init(&g_tRotary);
}

static void port_init(void)
{
    GPIO_InitTypeDef tGPIO;

    console_port_init(&tGPIO);

    // The module's phases and switch pull to ground; open lines read high
    tGPIO.GPIO_Pin = GPIO_Pin_4 | GPIO_Pin_5 | GPIO_Pin_10;
    tGPIO.GPIO_Mode = GPIO_Mode_IN;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOB, &tGPIO);
}

#include "F302R8/ConfigCore.inc"

// TIM6 clock / ((prescaler + 1) x (period + 1)): 72 MHz / (7200 x 10) = 1 kHz
static_assert(72000000U / ((7199U + 1U) * (9U + 1U)) == 1000U, "TIM6 update every 1 ms at 72 MHz");

// The update interrupt at the rate the two values give. TIM_TimeBaseInit's
// update event loads the prescaler and raises UIF; with interrupts masked
// that first update waits for system_init to unmask them.
static void timer6_init(uint16_t hwPeriod, uint16_t hwPrescaler)
{
    TIM_TimeBaseInitTypeDef tTIM;
    NVIC_InitTypeDef tNVIC;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM6, ENABLE);

    tTIM.TIM_Period = hwPeriod;
    tTIM.TIM_Prescaler = hwPrescaler;
    tTIM.TIM_ClockDivision = TIM_CKD_DIV1;
    tTIM.TIM_CounterMode = TIM_CounterMode_Up;
    TIM_TimeBaseInit(TIM6, &tTIM);

    TIM_ITConfig(TIM6, TIM_IT_Update, ENABLE);

    // Group 2 (set in system_tick_init): priority byte 0x90
    tNVIC.NVIC_IRQChannel = TIM6_DAC_IRQn;
    tNVIC.NVIC_IRQChannelPreemptionPriority = 2;
    tNVIC.NVIC_IRQChannelSubPriority = 1;
    tNVIC.NVIC_IRQChannelCmd = ENABLE;
    NVIC_Init(&tNVIC);

    TIM_Cmd(TIM6, ENABLE);
}

// Every 1 ms: one encoder sample, then the 10 ms count. The flag is a level:
// marks that pass while it is still raised merge.
void TIM6_DAC_IRQHandler(void)
{
    static uint16_t s_hwCounter = 0;

    if (TIM_GetITStatus(TIM6, TIM_IT_Update) != RESET) {
        rotary_detect(&g_tRotary);

        if (++s_hwCounter >= 10U) {
            s_hwCounter = 0;
            g_bFlag = true;
        }
        TIM_ClearITPendingBit(TIM6, TIM_IT_Update);
    }
}
