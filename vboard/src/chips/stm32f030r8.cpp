// The STM32F030R8 (RM0360, the STM32F030x4/6/8/C datasheet, LQFP64): what
// sits where, on which interrupt line, clock and enable bit, and which pins
// carry the signals of the modelled blocks. One APB: every peripheral clock
// is PCLK, every timer clock TIMPCLK.
#include "vboard/chips.h"

namespace vboard {

const chip_description& stm32f030r8()
{
    static const chip_description chip{
        .name = "stm32f030r8",
        .core = cortex_m0(32),
        .memory = {0x08000000, 64 * 1024, 0x20000000, 8 * 1024},
        .core_clock = "HCLK",
        .blocks = {
            // The core's private peripherals; ARMv6-M has no STIR.
            {.name = "NVIC", .model = "cortex_m_nvic", .base = 0xE000E100, .size = 0x400},
            {.name = "SCB", .model = "cortex_m_scb", .base = 0xE000ED00, .size = 0x90},
            {.name = "SysTick", .model = "cortex_m_systick", .base = 0xE000E010, .size = 0x10,
             .clocks = {{"core", "HCLK"}},
             // external reference HCLK/8; CALIB: 6000 counts of it per ms at 48 MHz
             .params = {{"calib", 6000}, {"ref_divider", 8}}},

            // The clock controller comes before every block it gates.
            {.name = "RCC", .model = "stm32f0_rcc", .base = 0x40021000, .irqs = {4}},
            // One wait state at most, and no half-cycle access
            {.name = "FLASH", .model = "stm32f3_flash", .base = 0x40022000, .clocks = {{"bus", "HCLK"}},
             .params = {{"max_latency", 1}, {"half_cycle", 0}}},

            // SWD starts in its alternate functions: PA13 (SWDIO, pull-up) and PA14 (SWCLK, pull-down).
            {.name = "GPIOA", .model = "stm32_gpio", .base = 0x48000000, .gate = "IOPAEN",
             .resets = {{"MODER", 0x28000000}, {"OSPEEDR", 0x0C000000}, {"PUPDR", 0x24000000}}},
            {.name = "GPIOB", .model = "stm32_gpio", .base = 0x48000400, .gate = "IOPBEN"},
            {.name = "GPIOC", .model = "stm32_gpio", .base = 0x48000800, .gate = "IOPCEN"},

            {.name = "TIM6", .model = "stm32_basic_timer", .base = 0x40001000, .irqs = {17},
             .clocks = {{"kernel", "TIMPCLK"}}, .gate = "TIM6EN"},
            // USART2 global interrupt; its kernel clock is PCLK (no clock switch on this chip).
            {.name = "USART2", .model = "stm32_usart_v2", .base = 0x40004400, .irqs = {28},
             .clocks = {{"kernel", "PCLK"}}, .gate = "USART2EN"},

            // On the chip, not modelled.
            {.name = "TIM3", .base = 0x40000400},
            {.name = "TIM14", .base = 0x40002000},
            {.name = "RTC", .base = 0x40002800},
            {.name = "WWDG", .base = 0x40002C00},
            {.name = "IWDG", .base = 0x40003000},
            {.name = "SPI2", .base = 0x40003800},
            {.name = "I2C1", .base = 0x40005400},
            {.name = "I2C2", .base = 0x40005800},
            {.name = "PWR", .base = 0x40007000},
            {.name = "SYSCFG", .base = 0x40010000},
            {.name = "EXTI", .base = 0x40010400},
            {.name = "ADC", .base = 0x40012400},
            {.name = "TIM1", .base = 0x40012C00},
            {.name = "SPI1", .base = 0x40013000},
            {.name = "USART1", .base = 0x40013800},
            {.name = "TIM15", .base = 0x40014000},
            {.name = "TIM16", .base = 0x40014400},
            {.name = "TIM17", .base = 0x40014800},
            {.name = "DBGMCU", .base = 0x40015800},
            {.name = "DMA1", .base = 0x40020000},
            {.name = "CRC", .base = 0x40023000},
            {.name = "GPIOD", .base = 0x48000C00},
            {.name = "GPIOF", .base = 0x48001400},
        },
        // Every enable bit of the chip, modelled block or not.
        .gates = {
            {"DMAEN", "AHBENR", 0, false},
            {"SRAMEN", "AHBENR", 2, false},
            {"FLITFEN", "AHBENR", 4, false},
            {"CRCEN", "AHBENR", 6, false},
            {"IOPAEN", "AHBENR", 17},
            {"IOPBEN", "AHBENR", 18},
            {"IOPCEN", "AHBENR", 19},
            {"IOPDEN", "AHBENR", 20},
            {"IOPFEN", "AHBENR", 22},
            {"SYSCFGCOMPEN", "APB2ENR", 0},
            {"ADCEN", "APB2ENR", 9},
            {"TIM1EN", "APB2ENR", 11},
            {"SPI1EN", "APB2ENR", 12},
            {"USART1EN", "APB2ENR", 14},
            {"TIM15EN", "APB2ENR", 16},
            {"TIM16EN", "APB2ENR", 17},
            {"TIM17EN", "APB2ENR", 18},
            {"DBGMCUEN", "APB2ENR", 22},
            {"TIM3EN", "APB1ENR", 1},
            {"TIM6EN", "APB1ENR", 4},
            {"TIM14EN", "APB1ENR", 8},
            {"WWDGEN", "APB1ENR", 11},
            {"SPI2EN", "APB1ENR", 14},
            {"USART2EN", "APB1ENR", 17},
            {"I2C1EN", "APB1ENR", 21},
            {"I2C2EN", "APB1ENR", 22},
            {"PWREN", "APB1ENR", 28},
        },
        // The console pins first: a model takes the first pin listed for a signal.
        .pin_functions = {
            {"PA2", 1, "USART2", "TX"},
            {"PA3", 1, "USART2", "RX"},
            {"PA14", 1, "USART2", "TX"},
            {"PA15", 1, "USART2", "RX"},
            {"PA9", 1, "USART1", "TX"},
            {"PA10", 1, "USART1", "RX"},
        },
    };
    return chip;
}

}  // namespace vboard
