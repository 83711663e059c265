// Board layer of climate-probe: the shared STM32F302R8 start-up with the
// console receiver on, and the DHT11 data line on PB3.
#include "Config.h"
#include "LIB_Config.h"

#define PLL_SOURCE_HSE
// Typed bytes are received and never read; the overrun they cause is harmless
#define CONFIG_USART2_MODE (USART_Mode_Rx | USART_Mode_Tx)

static void device_init(void);
static void driver_init(void);
static void port_init(void);

#include "F302R8/ConfigHead.inc"

static void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    port_init();
}

// Whether the sensor answered changes nothing: every pass reads afresh
static void driver_init(void)
{
    (void)dht11_init();
}

static void port_init(void)
{
    GPIO_InitTypeDef tGPIO;

    console_port_init(&tGPIO);

    // PB3: the DHT11 data line, resting high until the first start signal.
    // At reset it is the JTDO pin; the driver owns it from here on.
    tGPIO.GPIO_Pin = GPIO_Pin_3;
    tGPIO.GPIO_Mode = GPIO_Mode_OUT;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOB, &tGPIO);
    GPIO_WriteBit(GPIOB, GPIO_Pin_3, Bit_SET);
}

#include "F302R8/ConfigCore.inc"
