// The STM32F401RE (RM0368, the STM32F401xD/E datasheet, LQFP64) on the
// Nucleo-F401RE: what sits where, on which interrupt line, clock and enable
// bit, and which pins carry the signals of the modelled blocks.
#include "vboard/chips.h"

namespace vboard {

const chip_description& stm32f401re()
{
    static const chip_description chip{
        .name = "stm32f401re",
        // vector positions 0 to 84 (SPI4 last)
        .core = cortex_m4f(85),
        .memory = {0x08000000, 512 * 1024, 0x20000000, 96 * 1024},
        .core_clock = "HCLK",
        .blocks = {
            // The core's private peripherals.
            {.name = "NVIC", .model = "cortex_m_nvic", .base = 0xE000E100, .size = 0x400},
            {.name = "SCB", .model = "cortex_m_scb", .base = 0xE000ED00, .size = 0x90},
            {.name = "SysTick", .model = "cortex_m_systick", .base = 0xE000E010, .size = 0x10,
             .clocks = {{"core", "HCLK"}},
             // external reference HCLK/8; CALIB: 10500 counts of it per ms at 84 MHz
             .params = {{"calib", 10500}, {"ref_divider", 8}}},
            {.name = "STIR", .model = "cortex_m_stir", .base = 0xE000EF00, .size = 4},

            // The clock controller comes before every block it gates. The
            // board's HSE is the ST-LINK's 8 MHz MCO, a clock for bypass mode.
            {.name = "RCC", .model = "stm32f4_rcc", .base = 0x40023800, .irqs = {5},
             .params = {{"hse_hz", 8'000'000}}},
            {.name = "FLASH", .model = "stm32f4_flash", .base = 0x40023C00, .irqs = {4},
             .clocks = {{"bus", "HCLK"}}},

            // On AHB1, without the BRR of the F0/F3 ports. Debug pins start in
            // their alternate functions: PA13-PA15 (SWD, JTDI), PB3 and PB4.
            {.name = "GPIOA", .model = "stm32_gpio", .base = 0x40020000, .gate = "GPIOAEN",
             .resets = {{"MODER", 0xA8000000}, {"OSPEEDR", 0x0C000000}, {"PUPDR", 0x64000000}},
             .params = {{"brr", 0}}},
            {.name = "GPIOB", .model = "stm32_gpio", .base = 0x40020400, .gate = "GPIOBEN",
             .resets = {{"MODER", 0x00000280}, {"OSPEEDR", 0x000000C0}, {"PUPDR", 0x00000100}},
             .params = {{"brr", 0}}},
            {.name = "GPIOC", .model = "stm32_gpio", .base = 0x40020800, .gate = "GPIOCEN", .params = {{"brr", 0}}},

            // The older USART IP (SR, one DR); its clock is PCLK1.
            {.name = "USART2", .model = "stm32_usart_v1", .base = 0x40004400, .irqs = {38},
             .clocks = {{"kernel", "PCLK1"}}, .gate = "USART2EN"},

            // On the chip, not modelled.
            {.name = "TIM2", .base = 0x40000000},
            {.name = "TIM3", .base = 0x40000400},
            {.name = "TIM4", .base = 0x40000800},
            {.name = "TIM5", .base = 0x40000C00},
            {.name = "RTC", .base = 0x40002800},
            {.name = "WWDG", .base = 0x40002C00},
            {.name = "IWDG", .base = 0x40003000},
            {.name = "I2S2ext", .base = 0x40003400},
            {.name = "SPI2", .base = 0x40003800},
            {.name = "SPI3", .base = 0x40003C00},
            {.name = "I2S3ext", .base = 0x40004000},
            {.name = "I2C1", .base = 0x40005400},
            {.name = "I2C2", .base = 0x40005800},
            {.name = "I2C3", .base = 0x40005C00},
            {.name = "PWR", .base = 0x40007000},
            {.name = "TIM1", .base = 0x40010000},
            {.name = "USART1", .base = 0x40011000},
            {.name = "USART6", .base = 0x40011400},
            {.name = "ADC1", .base = 0x40012000},
            {.name = "SDIO", .base = 0x40012C00},
            {.name = "SPI1", .base = 0x40013000},
            {.name = "SPI4", .base = 0x40013400},
            {.name = "SYSCFG", .base = 0x40013800},
            {.name = "EXTI", .base = 0x40013C00},
            {.name = "TIM9", .base = 0x40014000},
            {.name = "TIM10", .base = 0x40014400},
            {.name = "TIM11", .base = 0x40014800},
            {.name = "GPIOD", .base = 0x40020C00},
            {.name = "GPIOE", .base = 0x40021000},
            {.name = "GPIOH", .base = 0x40021C00},
            {.name = "CRC", .base = 0x40023000},
            {.name = "DMA1", .base = 0x40026000},
            {.name = "DMA2", .base = 0x40026400},
            {.name = "USB_OTG_FS", .base = 0x50000000, .size = 0x40000},
        },
        // Every enable bit of the chip, modelled block or not.
        .gates = {
            {"GPIOAEN", "AHB1ENR", 0},
            {"GPIOBEN", "AHB1ENR", 1},
            {"GPIOCEN", "AHB1ENR", 2},
            {"GPIODEN", "AHB1ENR", 3},
            {"GPIOEEN", "AHB1ENR", 4},
            {"GPIOHEN", "AHB1ENR", 7},
            {"CRCEN", "AHB1ENR", 12},
            {"DMA1EN", "AHB1ENR", 21},
            {"DMA2EN", "AHB1ENR", 22},
            {"OTGFSEN", "AHB2ENR", 7},
            {"TIM2EN", "APB1ENR", 0},
            {"TIM3EN", "APB1ENR", 1},
            {"TIM4EN", "APB1ENR", 2},
            {"TIM5EN", "APB1ENR", 3},
            {"WWDGEN", "APB1ENR", 11},
            {"SPI2EN", "APB1ENR", 14},
            {"SPI3EN", "APB1ENR", 15},
            {"USART2EN", "APB1ENR", 17},
            {"I2C1EN", "APB1ENR", 21},
            {"I2C2EN", "APB1ENR", 22},
            {"I2C3EN", "APB1ENR", 23},
            {"PWREN", "APB1ENR", 28},
            {"TIM1EN", "APB2ENR", 0},
            {"USART1EN", "APB2ENR", 4},
            {"USART6EN", "APB2ENR", 5},
            {"ADC1EN", "APB2ENR", 8},  // its reset bit, ADCRST, resets every ADC
            {"SDIOEN", "APB2ENR", 11},
            {"SPI1EN", "APB2ENR", 12},
            {"SPI4EN", "APB2ENR", 13},
            {"SYSCFGEN", "APB2ENR", 14},
            {"TIM9EN", "APB2ENR", 16},
            {"TIM10EN", "APB2ENR", 17},
            {"TIM11EN", "APB2ENR", 18},
        },
        .pin_functions = {
            {"PA2", 7, "USART2", "TX"},
            {"PA3", 7, "USART2", "RX"},
        },
    };
    return chip;
}

}  // namespace vboard
