// The STM32F302R8 (RM0365, the STM32F302x6/8 datasheet, LQFP64): what sits
// where, on which interrupt line, clock and enable bit, and which pins carry
// the signals of the modelled blocks.
#include "vboard/chips.h"

namespace vboard {

const chip_description& stm32f302r8()
{
    static const chip_description chip{
        .name = "stm32f302r8",
        .core = cortex_m4f(82),
        .memory = {0x08000000, 64 * 1024, 0x20000000, 16 * 1024},
        .core_clock = "HCLK",
        .blocks = {
            // The core's private peripherals.
            {.name = "NVIC", .model = "cortex_m_nvic", .base = 0xE000E100, .size = 0x400},
            {.name = "SCB", .model = "cortex_m_scb", .base = 0xE000ED00, .size = 0x90},
            {.name = "SysTick", .model = "cortex_m_systick", .base = 0xE000E010, .size = 0x10,
             .clocks = {{"core", "HCLK"}},
             // external reference HCLK/8; CALIB: 9000 counts of it per ms at 72 MHz
             .params = {{"calib", 9000}, {"ref_divider", 8}}},
            {.name = "STIR", .model = "cortex_m_stir", .base = 0xE000EF00, .size = 4},

            // The clock controller comes before every block it gates.
            {.name = "RCC", .model = "stm32f3_rcc", .base = 0x40021000, .irqs = {5}},
            {.name = "FLASH", .model = "stm32f3_flash", .base = 0x40022000, .clocks = {{"bus", "HCLK"}}},

            // Debug pins start in their alternate functions: PA13-PA15 (SWD, JTDI), PB3 and PB4 (SWO, NJTRST).
            {.name = "GPIOA", .model = "stm32_gpio", .base = 0x48000000, .gate = "IOPAEN",
             .resets = {{"MODER", 0xA8000000}, {"OSPEEDR", 0x0C000000}, {"PUPDR", 0x64000000}}},
            {.name = "GPIOB", .model = "stm32_gpio", .base = 0x48000400, .gate = "IOPBEN",
             .resets = {{"MODER", 0x00000280}, {"OSPEEDR", 0x000000C0}, {"PUPDR", 0x00000100}}},
            {.name = "GPIOC", .model = "stm32_gpio", .base = 0x48000800, .gate = "IOPCEN"},

            // TIM2 global interrupt; a 32-bit counter, on the APB1 timer clock.
            {.name = "TIM2", .model = "stm32_gp_timer", .base = 0x40000000, .irqs = {28},
             .clocks = {{"kernel", "TIMPCLK1"}}, .gate = "TIM2EN", .params = {{"counter_bits", 32}}},
            // TIM6_DAC: TIM6 update and DAC underrun share line 54.
            {.name = "TIM6", .model = "stm32_basic_timer", .base = 0x40001000, .irqs = {54},
             .clocks = {{"kernel", "TIMPCLK1"}}, .gate = "TIM6EN"},
            // USART2 global interrupt (EXTI line 26); its kernel clock per RCC_CFGR3 USART2SW.
            {.name = "USART2", .model = "stm32_usart_v2", .base = 0x40004400, .irqs = {38},
             .clocks = {{"kernel", "USART2"}}, .gate = "USART2EN"},
            // ADC1_2 global interrupt; CKMODE picks the RCC's ADC12 clock or HCLK.
            {.name = "ADC1", .model = "stm32f3_adc", .base = 0x50000000, .size = 0x100, .irqs = {18},
             .clocks = {{"kernel", "ADC12"}, {"bus", "HCLK"}}, .gate = "ADC12EN"},
            {.name = "ADC1_2", .model = "stm32f3_adc_common", .base = 0x50000300, .size = 0x10},

            // On the chip, not modelled.
            {.name = "RTC", .base = 0x40002800},
            {.name = "WWDG", .base = 0x40002C00},
            {.name = "IWDG", .base = 0x40003000},
            {.name = "SPI2", .base = 0x40003800},
            {.name = "SPI3", .base = 0x40003C00},
            {.name = "USART3", .base = 0x40004800},
            {.name = "I2C1", .base = 0x40005400},
            {.name = "I2C2", .base = 0x40005800},
            {.name = "USB", .base = 0x40005C00},
            {.name = "CAN", .base = 0x40006400},
            {.name = "PWR", .base = 0x40007000},
            {.name = "DAC1", .base = 0x40007400},
            {.name = "I2C3", .base = 0x40007800},
            {.name = "SYSCFG", .base = 0x40010000},
            {.name = "EXTI", .base = 0x40010400},
            {.name = "TIM1", .base = 0x40012C00},
            {.name = "USART1", .base = 0x40013800},
            {.name = "TIM15", .base = 0x40014000},
            {.name = "TIM16", .base = 0x40014400},
            {.name = "TIM17", .base = 0x40014800},
            {.name = "DMA1", .base = 0x40020000},
            {.name = "CRC", .base = 0x40023000},
            {.name = "TSC", .base = 0x40024000},
            {.name = "GPIOD", .base = 0x48000C00},
            {.name = "GPIOF", .base = 0x48001400},
        },
        // Every enable bit of the chip, modelled block or not.
        .gates = {
            {"DMA1EN", "AHBENR", 0, false},
            {"SRAMEN", "AHBENR", 2, false},
            {"FLITFEN", "AHBENR", 4, false},
            {"CRCEN", "AHBENR", 6, false},
            {"IOPAEN", "AHBENR", 17},
            {"IOPBEN", "AHBENR", 18},
            {"IOPCEN", "AHBENR", 19},
            {"IOPDEN", "AHBENR", 20},
            {"IOPFEN", "AHBENR", 22},
            {"TSCEN", "AHBENR", 24},
            {"ADC12EN", "AHBENR", 28},
            {"SYSCFGEN", "APB2ENR", 0},
            {"TIM1EN", "APB2ENR", 11},
            {"SPI1EN", "APB2ENR", 12},
            {"USART1EN", "APB2ENR", 14},
            {"TIM15EN", "APB2ENR", 16},
            {"TIM16EN", "APB2ENR", 17},
            {"TIM17EN", "APB2ENR", 18},
            {"TIM2EN", "APB1ENR", 0},
            {"TIM6EN", "APB1ENR", 4},
            {"WWDGEN", "APB1ENR", 11},
            {"SPI2EN", "APB1ENR", 14},
            {"SPI3EN", "APB1ENR", 15},
            {"USART2EN", "APB1ENR", 17},
            {"USART3EN", "APB1ENR", 18},
            {"I2C1EN", "APB1ENR", 21},
            {"I2C2EN", "APB1ENR", 22},
            {"USBEN", "APB1ENR", 23},
            {"CANEN", "APB1ENR", 25},
            {"PWREN", "APB1ENR", 28},
            {"DAC1EN", "APB1ENR", 29},
            {"I2C3EN", "APB1ENR", 30},
        },
        .pin_functions = {
            {"PA2", 7, "USART2", "TX"},
            {"PA3", 7, "USART2", "RX"},
            {"PA1", 1, "TIM2", "CH2"},
            // ADC1_INx
            {"PA0", af_analog, "ADC1", "IN1"},
            {"PA1", af_analog, "ADC1", "IN2"},
            {"PA2", af_analog, "ADC1", "IN3"},
            {"PA3", af_analog, "ADC1", "IN4"},
            {"PA4", af_analog, "ADC1", "IN5"},
            {"PC0", af_analog, "ADC1", "IN6"},
            {"PC1", af_analog, "ADC1", "IN7"},
            {"PC2", af_analog, "ADC1", "IN8"},
            {"PC3", af_analog, "ADC1", "IN9"},
            {"PA6", af_analog, "ADC1", "IN10"},
            {"PB0", af_analog, "ADC1", "IN11"},
            {"PB1", af_analog, "ADC1", "IN12"},
            {"PB13", af_analog, "ADC1", "IN13"},
            {"PB11", af_analog, "ADC1", "IN14"},
            {"PA7", af_analog, "ADC1", "IN15"},
        },
    };
    return chip;
}

}  // namespace vboard
