// STM32F0xx device header: register blocks, base addresses and bit names,
// from the reference manual (RM0360 for the STM32F030x4/6/8/C).
#ifndef STM32F0XX_H
#define STM32F0XX_H

#include <stddef.h>
#include <stdint.h>

#if !defined(STM32F030)
#error "select the chip: STM32F030"
#endif

// Oscillators of the board and of the chip
#if !defined(HSE_VALUE)
#define HSE_VALUE ((uint32_t)8000000)  // the ST-LINK's 8 MHz clock on PF0 on the Nucleo board
#endif
#define HSE_STARTUP_TIMEOUT ((uint16_t)0x5000)  // polls of HSERDY
#define HSI_VALUE           ((uint32_t)8000000)
#define HSI14_VALUE         ((uint32_t)14000000)
#define LSI_VALUE           ((uint32_t)40000)
#define LSE_VALUE           ((uint32_t)32768)

// Core: Cortex-M0, no FPU, no MPU, 2 priority bits
#define VB_CORTEX_M      0
#define __NVIC_PRIO_BITS 2U
#define __FPU_PRESENT    0
#define __MPU_PRESENT    0

// Exception and interrupt numbers; the device interrupts come from the
// chip's vector list, the one list the start-up code uses too.
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVC_IRQn = -5,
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
#include "system_stm32f0xx.h"

// ---------------------------------------------------------------- memory map
#define FLASH_BASE      (0x08000000UL)
#define SRAM_BASE       (0x20000000UL)
#define PERIPH_BASE     (0x40000000UL)
#define APBPERIPH_BASE  PERIPH_BASE
#define AHBPERIPH_BASE  (PERIPH_BASE + 0x00020000UL)
#define AHB2PERIPH_BASE (PERIPH_BASE + 0x08000000UL)

#define USART2_BASE  (APBPERIPH_BASE + 0x4400UL)
#define USART1_BASE  (APBPERIPH_BASE + 0x13800UL)
#define RCC_BASE     (AHBPERIPH_BASE + 0x1000UL)
#define FLASH_R_BASE (AHBPERIPH_BASE + 0x2000UL)
#define GPIOA_BASE   (AHB2PERIPH_BASE + 0x0000UL)
#define GPIOB_BASE   (AHB2PERIPH_BASE + 0x0400UL)
#define GPIOC_BASE   (AHB2PERIPH_BASE + 0x0800UL)
#define GPIOD_BASE   (AHB2PERIPH_BASE + 0x0C00UL)
#define GPIOF_BASE   (AHB2PERIPH_BASE + 0x1400UL)

// ---------------------------------------------------------------- FLASH
typedef struct {
    io32_t ACR;      // 0x00
    io32_t KEYR;     // 0x04
    io32_t OPTKEYR;  // 0x08
    io32_t SR;       // 0x0C
    io32_t CR;       // 0x10
    io32_t AR;       // 0x14
    uint32_t RESERVED;
    ro32_t OBR;      // 0x1C
    ro32_t WRPR;     // 0x20
} FLASH_TypeDef;

static_assert(offsetof(FLASH_TypeDef, WRPR) == 0x20, "FLASH WRPR");

#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)

// One wait state for 24 < SYSCLK <= 48 MHz
#define FLASH_ACR_LATENCY ((uint32_t)0x00000001)
#define FLASH_ACR_PRFTBE  ((uint32_t)0x00000010)
#define FLASH_ACR_PRFTBS  ((uint32_t)0x00000020)

// ---------------------------------------------------------------- RCC
typedef struct {
    io32_t CR;        // 0x00
    io32_t CFGR;      // 0x04
    io32_t CIR;       // 0x08
    io32_t APB2RSTR;  // 0x0C
    io32_t APB1RSTR;  // 0x10
    io32_t AHBENR;    // 0x14
    io32_t APB2ENR;   // 0x18
    io32_t APB1ENR;   // 0x1C
    io32_t BDCR;      // 0x20
    io32_t CSR;       // 0x24
    io32_t AHBRSTR;   // 0x28
    io32_t CFGR2;     // 0x2C
    io32_t CFGR3;     // 0x30
    io32_t CR2;       // 0x34
} RCC_TypeDef;

static_assert(offsetof(RCC_TypeDef, AHBENR) == 0x14, "RCC AHBENR");
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C, "RCC APB1ENR");
static_assert(offsetof(RCC_TypeDef, CR2) == 0x34, "RCC CR2");

#define RCC ((RCC_TypeDef*)RCC_BASE)

#define RCC_CR_HSION   ((uint32_t)0x00000001)
#define RCC_CR_HSIRDY  ((uint32_t)0x00000002)
#define RCC_CR_HSITRIM ((uint32_t)0x000000F8)
#define RCC_CR_HSICAL  ((uint32_t)0x0000FF00)
#define RCC_CR_HSEON   ((uint32_t)0x00010000)
#define RCC_CR_HSERDY  ((uint32_t)0x00020000)
#define RCC_CR_HSEBYP  ((uint32_t)0x00040000)  // writable only while HSEON is 0
#define RCC_CR_CSSON   ((uint32_t)0x00080000)
#define RCC_CR_PLLON   ((uint32_t)0x01000000)
#define RCC_CR_PLLRDY  ((uint32_t)0x02000000)

#define RCC_CFGR_SW     ((uint32_t)0x00000003)
#define RCC_CFGR_SW_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SW_HSE ((uint32_t)0x00000001)
#define RCC_CFGR_SW_PLL ((uint32_t)0x00000002)

#define RCC_CFGR_SWS     ((uint32_t)0x0000000C)
#define RCC_CFGR_SWS_HSI ((uint32_t)0x00000000)
#define RCC_CFGR_SWS_HSE ((uint32_t)0x00000004)
#define RCC_CFGR_SWS_PLL ((uint32_t)0x00000008)

#define RCC_CFGR_HPRE_Pos  4U
#define RCC_CFGR_HPRE      ((uint32_t)0x000000F0)
#define RCC_CFGR_HPRE_DIV1 ((uint32_t)0x00000000)
#define RCC_CFGR_HPRE_DIV2 ((uint32_t)0x00000080)

// The one APB bus: PCLK feeds USART2 and the timers
#define RCC_CFGR_PPRE_Pos  8U
#define RCC_CFGR_PPRE      ((uint32_t)0x00000700)
#define RCC_CFGR_PPRE_DIV1 ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE_DIV2 ((uint32_t)0x00000400)
#define RCC_CFGR_PPRE_DIV4 ((uint32_t)0x00000500)

#define RCC_CFGR_ADCPRE ((uint32_t)0x00004000)

// On the STM32F030x8 bit 15 is reserved: the PLL takes HSI/2 or HSE/PREDIV
#define RCC_CFGR_PLLSRC             ((uint32_t)0x00010000)
#define RCC_CFGR_PLLSRC_HSI_DIV2    ((uint32_t)0x00000000)
#define RCC_CFGR_PLLSRC_HSE_PREDIV  ((uint32_t)0x00010000)

// PLLXTPRE mirrors bit 0 of CFGR2.PREDIV
#define RCC_CFGR_PLLXTPRE ((uint32_t)0x00020000)

#define RCC_CFGR_PLLMUL_Pos 18U
#define RCC_CFGR_PLLMUL   ((uint32_t)0x003C0000)
#define RCC_CFGR_PLLMUL2  ((uint32_t)0x00000000)
#define RCC_CFGR_PLLMUL6  ((uint32_t)0x00100000)
#define RCC_CFGR_PLLMUL12 ((uint32_t)0x00280000)
#define RCC_CFGR_PLLMUL16 ((uint32_t)0x00380000)

#define RCC_CFGR_MCO      ((uint32_t)0x0F000000)
#define RCC_CFGR_MCOPRE   ((uint32_t)0x70000000)
#define RCC_CFGR_PLLNODIV ((uint32_t)0x80000000)

#define RCC_CFGR2_PREDIV      ((uint32_t)0x0000000F)
#define RCC_CFGR2_PREDIV_DIV1 ((uint32_t)0x00000000)
#define RCC_CFGR2_PREDIV_DIV2 ((uint32_t)0x00000001)

#define RCC_CFGR3_USART1SW ((uint32_t)0x00000003)
#define RCC_CFGR3_I2C1SW   ((uint32_t)0x00000010)

#define RCC_CR2_HSI14ON ((uint32_t)0x00000001)

#define RCC_AHBENR_GPIOAEN ((uint32_t)0x00020000)
#define RCC_AHBENR_GPIOBEN ((uint32_t)0x00040000)
#define RCC_AHBENR_GPIOCEN ((uint32_t)0x00080000)
#define RCC_AHBENR_GPIODEN ((uint32_t)0x00100000)
#define RCC_AHBENR_GPIOFEN ((uint32_t)0x00400000)

#define RCC_APB1ENR_USART2EN ((uint32_t)0x00020000)
#define RCC_APB2ENR_USART1EN ((uint32_t)0x00004000)

// ---------------------------------------------------------------- GPIO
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
    io32_t BRR;      // 0x28
} GPIO_TypeDef;

static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10, "GPIO IDR");
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20, "GPIO AFRL");
static_assert(offsetof(GPIO_TypeDef, BRR) == 0x28, "GPIO BRR");

#define GPIOA ((GPIO_TypeDef*)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef*)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef*)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef*)GPIOD_BASE)
#define GPIOF ((GPIO_TypeDef*)GPIOF_BASE)

// OSPEEDR encoding: x0 low (2 MHz), 01 medium (10 MHz), 11 high (50 MHz)
typedef enum {
    GPIO_Speed_Level_1 = 0x00,
    GPIO_Speed_Level_2 = 0x01,
    GPIO_Speed_Level_3 = 0x03,
} GPIOSpeed_TypeDef;

#define VB_GPIO_SPEED_DEFAULT GPIO_Speed_Level_2

// ---------------------------------------------------------------- USART
// RDR and TDR hold at most nine bits and are halfword registers here
typedef struct {
    io32_t CR1;   // 0x00
    io32_t CR2;   // 0x04
    io32_t CR3;   // 0x08
    io32_t BRR;   // 0x0C
    io32_t GTPR;  // 0x10
    io32_t RTOR;  // 0x14
    io32_t RQR;   // 0x18
    ro32_t ISR;   // 0x1C
    io32_t ICR;   // 0x20
    ro16_t RDR;   // 0x24 reading takes the byte and clears RXNE
    uint16_t RESERVED0;
    io16_t TDR;   // 0x28
    uint16_t RESERVED1;
} USART_TypeDef;

static_assert(offsetof(USART_TypeDef, BRR) == 0x0C, "USART BRR");
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C, "USART ISR");
static_assert(offsetof(USART_TypeDef, RDR) == 0x24, "USART RDR");
static_assert(offsetof(USART_TypeDef, TDR) == 0x28, "USART TDR");

#define USART1 ((USART_TypeDef*)USART1_BASE)
#define USART2 ((USART_TypeDef*)USART2_BASE)

#define USART_CR1_UE     ((uint32_t)0x00000001)
#define USART_CR1_RE     ((uint32_t)0x00000004)
#define USART_CR1_TE     ((uint32_t)0x00000008)
#define USART_CR1_RXNEIE ((uint32_t)0x00000020)
#define USART_CR1_TCIE   ((uint32_t)0x00000040)
#define USART_CR1_TXEIE  ((uint32_t)0x00000080)
#define USART_CR1_PS     ((uint32_t)0x00000200)
#define USART_CR1_PCE    ((uint32_t)0x00000400)
#define USART_CR1_M      ((uint32_t)0x00001000)
#define USART_CR1_OVER8  ((uint32_t)0x00008000)
#define USART_CR2_STOP   ((uint32_t)0x00003000)
#define USART_CR3_RTSE   ((uint32_t)0x00000100)
#define USART_CR3_CTSE   ((uint32_t)0x00000200)
#define USART_CR3_OVRDIS ((uint32_t)0x00001000)  // writable only while UE is 0
#define USART_ISR_PE     ((uint32_t)0x00000001)
#define USART_ISR_FE     ((uint32_t)0x00000002)
#define USART_ISR_NE     ((uint32_t)0x00000004)
#define USART_ISR_ORE    ((uint32_t)0x00000008)
#define USART_ISR_RXNE   ((uint32_t)0x00000020)
#define USART_ISR_TC     ((uint32_t)0x00000040)
#define USART_ISR_TXE    ((uint32_t)0x00000080)
#define USART_ICR_ORECF  ((uint32_t)0x00000008)
#define USART_ICR_TCCF   ((uint32_t)0x00000040)

#if defined(USE_STDPERIPH_DRIVER)
#include "stm32f0xx_conf.h"
#endif

#endif
