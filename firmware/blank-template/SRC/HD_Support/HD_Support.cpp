// On-chip hardware layer. device_init runs the hooks in a fixed order: the
// clock, the tick, the console, the pins, then the other peripherals and
// the timers last. Every hook is empty until a program fills it.
#include "LIB_Config.h"
#include "HD_Support.h"

static void port_init(void);
static void system_clock_set(void);
static void system_tick_init(void);
static void timer2_init(void);
static void timer6_init(uint16_t hwPeriod, uint16_t hwPrescaler);
static void spi2_init(void);
static void usart2_Init(uint32_t wBaudrate);
static void adc1_init(void);

void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    port_init();
    spi2_init();
    adc1_init();
    timer2_init();
    timer6_init(9, 6399);
}

static void port_init(void)
{
}

// SystemInit has already set 84 MHz from the PLL at reset
static void system_clock_set(void)
{
}

static void system_tick_init(void)
{
}

void SysTick_Handler(void)
{
    insert_system_tick_handler_code();
}

static void timer2_init(void)
{
}

// Update rate = timer clock / ((hwPrescaler + 1) x (hwPeriod + 1)); with the
// APB1 timer clock at 84 MHz, 9 and 6399 would give one every 762 us.
static void timer6_init([[maybe_unused]] uint16_t hwPeriod, [[maybe_unused]] uint16_t hwPrescaler)
{
}

void TIM6_DAC_IRQHandler(void)
{
    insert_timer6_handler_code();
}

static void spi2_init(void)
{
}

static void usart2_Init([[maybe_unused]] uint32_t wBaudrate)
{
}

static void adc1_init(void)
{
}
