// Board layer of the STM32F030R8 programs (Printf, key-probe): the clock,
// the delay tick, the console on USART2, the four LED outputs and the key.
// Only system_init is visible outside.
#include "Config.h"
#include "LIB_Config.h"

// A test image may build with detection on, to show what the mend prevents
#if !defined(CONFIG_USART2_OVERRUN)
#define CONFIG_USART2_OVERRUN USART_OVRDetection_Disable
#endif

static void device_init(void);
static void driver_init(void);
static void port_init(void);
static void system_clock_set(void);
static void system_tick_init(void);
static void usart2_Init(uint32_t wBaudrate);

void system_init(void)
{
    __disable_irq();
    device_init();
    driver_init();
    __enable_irq();
}

static void device_init(void)
{
    system_clock_set();
    system_tick_init();
    usart2_Init(115200);
    port_init();
}

// Neither the LEDs nor the key have a driver to start
static void driver_init(void)
{
}

// 48 MHz, the chip's maximum, from either source: the ST-LINK's 8 MHz clock
// on PF0 (HSE bypass) x6, or HSI/2 x12 when it does not come up. The
// frequency is the same either way, so the divisors below always hold.
static constexpr uint32_t s_wSysclk = 48000000U;
static_assert(HSE_VALUE * 6U == s_wSysclk && (HSI_VALUE / 2U) * 12U == s_wSysclk, "48 MHz from both sources");

static void system_clock_set(void)
{
    uint32_t wCounter = 0;
    uint32_t wPll;

    // SystemInit left the reset tree: HSI, PLL and HSE off. The bypass
    // bit is writable only while HSEON is 0.
    RCC->CR |= RCC_CR_HSEBYP;
    RCC->CR |= RCC_CR_HSEON;
    while ((RCC->CR & RCC_CR_HSERDY) == 0U && ++wCounter != HSE_STARTUP_TIMEOUT) {
    }

    if ((RCC->CR & RCC_CR_HSERDY) != 0U) {
        wPll = RCC_CFGR_PLLSRC_HSE_PREDIV | RCC_CFGR_PLLMUL6;  // PREDIV /1 from reset
    } else {
        RCC->CR &= ~RCC_CR_HSEON;
        RCC->CR &= ~RCC_CR_HSEBYP;
        wPll = RCC_CFGR_PLLSRC_HSI_DIV2 | RCC_CFGR_PLLMUL12;
    }

    // One wait state above 24 MHz, set before the clock goes up
    FLASH->ACR = FLASH_ACR_PRFTBE | FLASH_ACR_LATENCY;

    uint32_t wCfgr = RCC->CFGR;
    wCfgr &= ~(RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL | RCC_CFGR_HPRE | RCC_CFGR_PPRE);
    wCfgr |= wPll | RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE_DIV1;
    RCC->CFGR = wCfgr;

    RCC->CR |= RCC_CR_PLLON;
    while ((RCC->CR & RCC_CR_PLLRDY) == 0U) {
    }

    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | RCC_CFGR_SW_PLL;
    while ((RCC->CFGR & RCC_CFGR_SWS) != RCC_CFGR_SWS_PLL) {
    }

    SystemCoreClockUpdate();
}

// SysTick at HCLK/8 for the delays
static void system_tick_init(void)
{
    RCC_ClocksTypeDef tRCC;

    RCC_GetClocksFreq(&tRCC);
    delay_init(tRCC.HCLK_Frequency);
}

void SysTick_Handler(void)
{
}

// 48 MHz / 115200 = 416.7: the divisor 417 gives 115108 baud, 0.08 % slow
static_assert(s_wSysclk / ((s_wSysclk + 57600U) / 115200U) > 115200U * 995U / 1000U, "115200 baud from 48 MHz");

// 8N1, receiver and transmitter. Overrun detection off: a byte arriving
// while RDR is still unread would set ORE, and while ORE is set the
// receiver delivers nothing until ORECF is written, which the console poll
// never does; one burst of input would leave it deaf for good. With
// detection off the newer byte overwrites RDR.
static void usart2_Init(uint32_t wBaudrate)
{
    USART_InitTypeDef tUSART;

    RCC_APB1PeriphClockCmd(RCC_APB1Periph_USART2, ENABLE);

    tUSART.USART_BaudRate = wBaudrate;
    tUSART.USART_WordLength = USART_WordLength_8b;
    tUSART.USART_StopBits = USART_StopBits_1;
    tUSART.USART_Parity = USART_Parity_No;
    tUSART.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
    tUSART.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
    USART_Init(USART2, &tUSART);
    USART_OverrunDetectionConfig(USART2, CONFIG_USART2_OVERRUN);

    USART_Cmd(USART2, ENABLE);
}

// PA2 (TX) and PA3 (RX) as USART2, which is AF1 on this chip; the LEDs on
// PA5, PC5, PC8 and PC9; the key on PC13, low while pressed.
static void port_init(void)
{
    GPIO_InitTypeDef tGPIO;

    RCC_AHBPeriphClockCmd(RCC_AHBPeriph_GPIOA | RCC_AHBPeriph_GPIOC, ENABLE);

    GPIO_PinAFConfig(GPIOA, GPIO_PinSource2, GPIO_AF_1);
    GPIO_PinAFConfig(GPIOA, GPIO_PinSource3, GPIO_AF_1);

    tGPIO.GPIO_Pin = GPIO_Pin_2;
    tGPIO.GPIO_Mode = GPIO_Mode_AF;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    GPIO_Init(GPIOA, &tGPIO);

    tGPIO.GPIO_Pin = GPIO_Pin_3;
    tGPIO.GPIO_PuPd = GPIO_PuPd_NOPULL;
    GPIO_Init(GPIOA, &tGPIO);

    tGPIO.GPIO_Pin = GPIO_Pin_5;
    tGPIO.GPIO_Mode = GPIO_Mode_OUT;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_NOPULL;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    GPIO_Init(GPIOA, &tGPIO);

    tGPIO.GPIO_Pin = GPIO_Pin_5 | GPIO_Pin_8 | GPIO_Pin_9;
    GPIO_Init(GPIOC, &tGPIO);

    // The pull-up keeps an open key line released
    tGPIO.GPIO_Pin = GPIO_Pin_13;
    tGPIO.GPIO_Mode = GPIO_Mode_IN;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOC, &tGPIO);
}
