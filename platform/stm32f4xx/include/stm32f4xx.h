// STM32F4xx device header: register blocks, base addresses and bit names,
// from the reference manual (RM0368 for the STM32F401xB/C/D/E).
#ifndef STM32F4XX_H
#define STM32F4XX_H

#include <stddef.h>
#include <stdint.h>

#if !defined(STM32F401xx)
#error "select the chip: STM32F401xx"
#endif

// Oscillators. HSE_VALUE is what the system file's PLL constants are made
// for (a 25 MHz crystal). The Nucleo-F401RE has no crystal: its HSE is the
// ST-LINK's 8 MHz clock output on OSC_IN, or nothing at all (see README).
#if !defined(HSE_VALUE)
#define HSE_VALUE ((uint32_t)25000000)
#endif
#define HSE_STARTUP_TIMEOUT ((uint16_t)0x5000)  // polls of HSERDY
#define HSI_VALUE           ((uint32_t)16000000)
#define LSI_VALUE           ((uint32_t)32000)
#define LSE_VALUE           ((uint32_t)32768)

// Core: Cortex-M4 with FPU, 4 priority bits
#define VB_CORTEX_M      4
#define __NVIC_PRIO_BITS 4U
#define __FPU_PRESENT    1
#define __MPU_PRESENT    1

// Exception and interrupt numbers; the device interrupts come from the
// chip's vector list, the one list the start-up code uses too.
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
#define VB_EXCEPTION(number, handler)
#define VB_IRQ(position, name) name##_IRQn = position,
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ
} IRQn_Type;

extern "C" {
void Reset_Handler(void);
#define VB_EXCEPTION(number, handler) void handler(void);
#define VB_IRQ(position, name) void name##_IRQHandler(void);
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ
}

#include "cortex_m.h"
#include "stm32_types.h"
#include "system_stm32f4xx.h"

// ---------------------------------------------------------------- memory map
#define FLASH_BASE      (0x08000000UL)
#define SRAM1_BASE      (0x20000000UL)
#define SRAM_BASE       SRAM1_BASE
#define PERIPH_BASE     (0x40000000UL)
#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000UL)
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000UL)
#define AHB2PERIPH_BASE (PERIPH_BASE + 0x10000000UL)

#define USART2_BASE  (APB1PERIPH_BASE + 0x4400UL)
#define USART1_BASE  (APB2PERIPH_BASE + 0x1000UL)
#define USART6_BASE  (APB2PERIPH_BASE + 0x1400UL)
#define GPIOA_BASE   (AHB1PERIPH_BASE + 0x0000UL)
#define GPIOB_BASE   (AHB1PERIPH_BASE + 0x0400UL)
#define GPIOC_BASE   (AHB1PERIPH_BASE + 0x0800UL)
#define GPIOD_BASE   (AHB1PERIPH_BASE + 0x0C00UL)
#define GPIOE_BASE   (AHB1PERIPH_BASE + 0x1000UL)
#define GPIOH_BASE   (AHB1PERIPH_BASE + 0x1C00UL)
#define RCC_BASE     (AHB1PERIPH_BASE + 0x3800UL)
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00UL)

// ---------------------------------------------------------------- FLASH
typedef struct {
    io32_t ACR;      // 0x00
    io32_t KEYR;     // 0x04
    io32_t OPTKEYR;  // 0x08
    io32_t SR;       // 0x0C
    io32_t CR;       // 0x10
    io32_t OPTCR;    // 0x14
} FLASH_TypeDef;

static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14, "FLASH OPTCR");

#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)

// Wait states at 2.7 to 3.6 V: 0 up to 30 MHz, 1 up to 60, 2 up to 84
#define FLASH_ACR_LATENCY     ((uint32_t)0x0000000F)
#define FLASH_ACR_LATENCY_0WS ((uint32_t)0x00000000)
#define FLASH_ACR_LATENCY_1WS ((uint32_t)0x00000001)
#define FLASH_ACR_LATENCY_2WS ((uint32_t)0x00000002)
#define FLASH_ACR_LATENCY_3WS ((uint32_t)0x00000003)
#define FLASH_ACR_PRFTEN      ((uint32_t)0x00000100)
#define FLASH_ACR_ICEN        ((uint32_t)0x00000200)
#define FLASH_ACR_DCEN        ((uint32_t)0x00000400)
#define FLASH_ACR_ICRST       ((uint32_t)0x00000800)
#define FLASH_ACR_DCRST       ((uint32_t)0x00001000)

// ---------------------------------------------------------------- RCC
typedef struct {
    io32_t CR;          // 0x00
    io32_t PLLCFGR;     // 0x04
    io32_t CFGR;        // 0x08
    io32_t CIR;         // 0x0C
    io32_t AHB1RSTR;    // 0x10
    io32_t AHB2RSTR;    // 0x14
    uint32_t RESERVED0[2];
    io32_t APB1RSTR;    // 0x20
    io32_t APB2RSTR;    // 0x24
    uint32_t RESERVED1[2];
    io32_t AHB1ENR;     // 0x30
    io32_t AHB2ENR;     // 0x34
    uint32_t RESERVED2[2];
    io32_t APB1ENR;     // 0x40
    io32_t APB2ENR;     // 0x44
    uint32_t RESERVED3[2];
    io32_t AHB1LPENR;   // 0x50
    io32_t AHB2LPENR;   // 0x54
    uint32_t RESERVED4[2];
    io32_t APB1LPENR;   // 0x60
    io32_t APB2LPENR;   // 0x64
    uint32_t RESERVED5[2];
    io32_t BDCR;        // 0x70
    io32_t CSR;         // 0x74
    uint32_t RESERVED6[2];
    io32_t SSCGR;       // 0x80
    io32_t PLLI2SCFGR;  // 0x84
    uint32_t RESERVED7;
    io32_t DCKCFGR;     // 0x8C
} RCC_TypeDef;

static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08, "RCC CFGR");
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30, "RCC AHB1ENR");
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40, "RCC APB1ENR");
static_assert(offsetof(RCC_TypeDef, BDCR) == 0x70, "RCC BDCR");
static_assert(offsetof(RCC_TypeDef, DCKCFGR) == 0x8C, "RCC DCKCFGR");

#define RCC ((RCC_TypeDef*)RCC_BASE)

#define RCC_CR_HSION     ((uint32_t)0x00000001)
#define RCC_CR_HSIRDY    ((uint32_t)0x00000002)
#define RCC_CR_HSITRIM   ((uint32_t)0x000000F8)
#define RCC_CR_HSICAL    ((uint32_t)0x0000FF00)
#define RCC_CR_HSEON     ((uint32_t)0x00010000)
#define RCC_CR_HSERDY    ((uint32_t)0x00020000)
#define RCC_CR_HSEBYP    ((uint32_t)0x00040000)  // writable only while HSEON is 0
#define RCC_CR_CSSON     ((uint32_t)0x00080000)
#define RCC_CR_PLLON     ((uint32_t)0x01000000)
#define RCC_CR_PLLRDY    ((uint32_t)0x02000000)
#define RCC_CR_PLLI2SON  ((uint32_t)0x04000000)
#define RCC_CR_PLLI2SRDY ((uint32_t)0x08000000)

// Main PLL: VCO in = source / M (1 to 2 MHz), VCO out = VCO in x N
// (192 to 432 MHz), SYSCLK = VCO out / P (at most 84 MHz), USB = VCO out / Q
#define RCC_PLLCFGR_PLLM_Pos   0U
#define RCC_PLLCFGR_PLLM       ((uint32_t)0x0000003F)
#define RCC_PLLCFGR_PLLN_Pos   6U
#define RCC_PLLCFGR_PLLN       ((uint32_t)0x00007FC0)
#define RCC_PLLCFGR_PLLP_Pos   16U
#define RCC_PLLCFGR_PLLP       ((uint32_t)0x00030000)  // 00 /2, 01 /4, 10 /6, 11 /8
#define RCC_PLLCFGR_PLLSRC     ((uint32_t)0x00400000)
#define RCC_PLLCFGR_PLLSRC_HSI ((uint32_t)0x00000000)
#define RCC_PLLCFGR_PLLSRC_HSE ((uint32_t)0x00400000)
#define RCC_PLLCFGR_PLLQ_Pos   24U
#define RCC_PLLCFGR_PLLQ       ((uint32_t)0x0F000000)
#define RCC_PLLCFGR_RESET      ((uint32_t)0x24003010)  // HSI, M 16, N 192, P 2, Q 4

#define RCC_CFGR_SW     ((uint32_t)0x00000003)
#define RCC_CFGR_SW_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SW_HSE ((uint32_t)0x00000001)
#define RCC_CFGR_SW_PLL ((uint32_t)0x00000002)

#define RCC_CFGR_SWS     ((uint32_t)0x0000000C)
#define RCC_CFGR_SWS_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SWS_HSE ((uint32_t)0x00000004)
#define RCC_CFGR_SWS_PLL ((uint32_t)0x00000008)

#define RCC_CFGR_HPRE_Pos    4U
#define RCC_CFGR_HPRE        ((uint32_t)0x000000F0)
#define RCC_CFGR_HPRE_DIV1   ((uint32_t)0x00000000)
#define RCC_CFGR_HPRE_DIV2   ((uint32_t)0x00000080)
#define RCC_CFGR_HPRE_DIV4   ((uint32_t)0x00000090)
#define RCC_CFGR_HPRE_DIV8   ((uint32_t)0x000000A0)
#define RCC_CFGR_HPRE_DIV16  ((uint32_t)0x000000B0)
#define RCC_CFGR_HPRE_DIV64  ((uint32_t)0x000000C0)
#define RCC_CFGR_HPRE_DIV128 ((uint32_t)0x000000D0)
#define RCC_CFGR_HPRE_DIV256 ((uint32_t)0x000000E0)
#define RCC_CFGR_HPRE_DIV512 ((uint32_t)0x000000F0)

// APB1 at most 42 MHz, APB2 at most 84 MHz
#define RCC_CFGR_PPRE1_Pos   10U
#define RCC_CFGR_PPRE1       ((uint32_t)0x00001C00)
#define RCC_CFGR_PPRE1_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE1_DIV2  ((uint32_t)0x00001000)
#define RCC_CFGR_PPRE1_DIV4  ((uint32_t)0x00001400)
#define RCC_CFGR_PPRE1_DIV8  ((uint32_t)0x00001800)
#define RCC_CFGR_PPRE1_DIV16 ((uint32_t)0x00001C00)

#define RCC_CFGR_PPRE2_Pos   13U
#define RCC_CFGR_PPRE2       ((uint32_t)0x0000E000)
#define RCC_CFGR_PPRE2_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE2_DIV2  ((uint32_t)0x00008000)
#define RCC_CFGR_PPRE2_DIV4  ((uint32_t)0x0000A000)
#define RCC_CFGR_PPRE2_DIV8  ((uint32_t)0x0000C000)
#define RCC_CFGR_PPRE2_DIV16 ((uint32_t)0x0000E000)

#define RCC_CFGR_RTCPRE  ((uint32_t)0x001F0000)
#define RCC_CFGR_MCO1    ((uint32_t)0x00600000)
#define RCC_CFGR_I2SSRC  ((uint32_t)0x00800000)
#define RCC_CFGR_MCO1PRE ((uint32_t)0x07000000)
#define RCC_CFGR_MCO2PRE ((uint32_t)0x38000000)
#define RCC_CFGR_MCO2    ((uint32_t)0xC0000000)

#define RCC_AHB1ENR_GPIOAEN ((uint32_t)0x00000001)
#define RCC_AHB1ENR_GPIOBEN ((uint32_t)0x00000002)
#define RCC_AHB1ENR_GPIOCEN ((uint32_t)0x00000004)
#define RCC_AHB1ENR_GPIODEN ((uint32_t)0x00000008)
#define RCC_AHB1ENR_GPIOEEN ((uint32_t)0x00000010)
#define RCC_AHB1ENR_GPIOHEN ((uint32_t)0x00000080)
#define RCC_AHB1ENR_CRCEN   ((uint32_t)0x00001000)
#define RCC_AHB1ENR_DMA1EN  ((uint32_t)0x00200000)
#define RCC_AHB1ENR_DMA2EN  ((uint32_t)0x00400000)

#define RCC_APB1ENR_TIM2EN   ((uint32_t)0x00000001)
#define RCC_APB1ENR_SPI2EN   ((uint32_t)0x00004000)
#define RCC_APB1ENR_USART2EN ((uint32_t)0x00020000)
#define RCC_APB1ENR_PWREN    ((uint32_t)0x10000000)

#define RCC_APB2ENR_TIM1EN   ((uint32_t)0x00000001)
#define RCC_APB2ENR_USART1EN ((uint32_t)0x00000010)
#define RCC_APB2ENR_USART6EN ((uint32_t)0x00000020)
#define RCC_APB2ENR_ADC1EN   ((uint32_t)0x00000100)
#define RCC_APB2ENR_SYSCFGEN ((uint32_t)0x00004000)

// ---------------------------------------------------------------- GPIO
// No BRR on this family: BSRR's high half resets.
typedef struct {
    io32_t MODER;    // 0x00
    io32_t OTYPER;   // 0x04
    io32_t OSPEEDR;  // 0x08
    io32_t PUPDR;    // 0x0C
    ro32_t IDR;      // 0x10
    io32_t ODR;      // 0x14
    io32_t BSRR;     // 0x18
    io32_t LCKR;     // 0x1C
    io32_t AFR[2];   // 0x20 pins 0-7, 0x24 pins 8-15
} GPIO_TypeDef;

static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10, "GPIO IDR");
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20, "GPIO AFRL");
static_assert(sizeof(GPIO_TypeDef) == 0x28, "GPIO block ends after AFRH");

#define GPIOA ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef*)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef*)GPIOD_BASE)
#define GPIOE ((GPIO_TypeDef*)GPIOE_BASE)
#define GPIOH ((GPIO_TypeDef*)GPIOH_BASE)

// OSPEEDR encoding: 00 low, 01 medium, 10 fast, 11 high
typedef enum {
    GPIO_Low_Speed = 0x00,
    GPIO_Medium_Speed = 0x01,
    GPIO_Fast_Speed = 0x02,
    GPIO_High_Speed = 0x03,
} GPIOSpeed_TypeDef;

#define GPIO_Speed_2MHz   GPIO_Low_Speed
#define GPIO_Speed_25MHz  GPIO_Medium_Speed
#define GPIO_Speed_50MHz  GPIO_Fast_Speed
#define GPIO_Speed_100MHz GPIO_High_Speed

#define VB_GPIO_SPEED_DEFAULT GPIO_Speed_2MHz

// ---------------------------------------------------------------- USART
// The older USART IP: one status register, one data register for both ways
typedef struct {
    io32_t SR;    // 0x00 TXE and TC set at reset
    io32_t DR;    // 0x04 reading takes the byte and clears RXNE
    io32_t BRR;   // 0x08
    io32_t CR1;   // 0x0C
    io32_t CR2;   // 0x10
    io32_t CR3;   // 0x14
    io32_t GTPR;  // 0x18
} USART_TypeDef;

static_assert(offsetof(USART_TypeDef, BRR) == 0x08, "USART BRR");
static_assert(offsetof(USART_TypeDef, CR1) == 0x0C, "USART CR1");
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18, "USART GTPR");

#define USART1 ((USART_TypeDef*)USART1_BASE)
#define USART2 ((USART_TypeDef*)USART2_BASE)
#define USART6 ((USART_TypeDef*)USART6_BASE)

#define USART_SR_PE   ((uint32_t)0x00000001)
#define USART_SR_FE   ((uint32_t)0x00000002)
#define USART_SR_NF   ((uint32_t)0x00000004)
#define USART_SR_ORE  ((uint32_t)0x00000008)
#define USART_SR_IDLE ((uint32_t)0x00000010)
#define USART_SR_RXNE ((uint32_t)0x00000020)
#define USART_SR_TC   ((uint32_t)0x00000040)
#define USART_SR_TXE  ((uint32_t)0x00000080)
#define USART_SR_LBD  ((uint32_t)0x00000100)
#define USART_SR_CTS  ((uint32_t)0x00000200)

#define USART_CR1_SBK    ((uint32_t)0x00000001)
#define USART_CR1_RWU    ((uint32_t)0x00000002)
#define USART_CR1_RE     ((uint32_t)0x00000004)
#define USART_CR1_TE     ((uint32_t)0x00000008)
#define USART_CR1_IDLEIE ((uint32_t)0x00000010)
#define USART_CR1_RXNEIE ((uint32_t)0x00000020)
#define USART_CR1_TCIE   ((uint32_t)0x00000040)
#define USART_CR1_TXEIE  ((uint32_t)0x00000080)
#define USART_CR1_PEIE   ((uint32_t)0x00000100)
#define USART_CR1_PS     ((uint32_t)0x00000200)
#define USART_CR1_PCE    ((uint32_t)0x00000400)
#define USART_CR1_WAKE   ((uint32_t)0x00000800)
#define USART_CR1_M      ((uint32_t)0x00001000)
#define USART_CR1_UE     ((uint32_t)0x00002000)
#define USART_CR1_OVER8  ((uint32_t)0x00008000)
#define USART_CR2_STOP   ((uint32_t)0x00003000)
#define USART_CR3_RTSE   ((uint32_t)0x00000100)
#define USART_CR3_CTSE   ((uint32_t)0x00000200)

#if defined(USE_STDPERIPH_DRIVER)
#include "stm32f4xx_conf.h"
#endif

#endif
