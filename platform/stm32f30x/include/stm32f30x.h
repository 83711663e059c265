// STM32F30x device header: register blocks, base addresses and bit names,
// from the reference manual (RM0365 for the STM32F302x6/8).
#ifndef STM32F30X_H
#define STM32F30X_H

#include <stddef.h>
#include <stdint.h>

#if !defined(STM32F302x8)
#error "select the chip: STM32F302x8"
#endif

// Oscillators of the board and of the chip
#if !defined(HSE_VALUE)
#define HSE_VALUE ((uint32_t)8000000)  // the ST-LINK's 8 MHz clock on the Nucleo board
#endif
#define HSE_STARTUP_TIMEOUT ((uint16_t)0x5000)  // polls of HSERDY
#define HSI_VALUE           ((uint32_t)8000000)
#define LSI_VALUE           ((uint32_t)40000)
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
#include "system_stm32f30x.h"

// ---------------------------------------------------------------- memory map
#define FLASH_BASE      (0x08000000UL)
#define SRAM_BASE       (0x20000000UL)
#define PERIPH_BASE     (0x40000000UL)
#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000UL)
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000UL)
#define AHB2PERIPH_BASE (PERIPH_BASE + 0x08000000UL)
#define AHB3PERIPH_BASE (PERIPH_BASE + 0x10000000UL)

#define TIM2_BASE   (APB1PERIPH_BASE + 0x0000UL)
#define TIM6_BASE   (APB1PERIPH_BASE + 0x1000UL)
#define USART2_BASE (APB1PERIPH_BASE + 0x4400UL)
#define USART3_BASE (APB1PERIPH_BASE + 0x4800UL)
#define TIM1_BASE   (APB2PERIPH_BASE + 0x2C00UL)
#define USART1_BASE (APB2PERIPH_BASE + 0x3800UL)
#define TIM15_BASE  (APB2PERIPH_BASE + 0x4000UL)
#define TIM16_BASE  (APB2PERIPH_BASE + 0x4400UL)
#define TIM17_BASE  (APB2PERIPH_BASE + 0x4800UL)
#define RCC_BASE    (AHB1PERIPH_BASE + 0x1000UL)
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x2000UL)
#define GPIOA_BASE  (AHB2PERIPH_BASE + 0x0000UL)
#define GPIOB_BASE  (AHB2PERIPH_BASE + 0x0400UL)
#define GPIOC_BASE  (AHB2PERIPH_BASE + 0x0800UL)
#define GPIOD_BASE  (AHB2PERIPH_BASE + 0x0C00UL)
#define GPIOF_BASE  (AHB2PERIPH_BASE + 0x1400UL)
#define ADC1_BASE   (AHB3PERIPH_BASE + 0x0000UL)
#define ADC1_2_BASE (AHB3PERIPH_BASE + 0x0300UL)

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

#define FLASH_ACR_LATENCY   ((uint32_t)0x00000007)
#define FLASH_ACR_LATENCY_0 ((uint32_t)0x00000001)
#define FLASH_ACR_LATENCY_1 ((uint32_t)0x00000002)  // two wait states, 48 < HCLK <= 72 MHz
#define FLASH_ACR_LATENCY_2 ((uint32_t)0x00000004)
#define FLASH_ACR_HLFCYA    ((uint32_t)0x00000008)
#define FLASH_ACR_PRFTBE    ((uint32_t)0x00000010)
#define FLASH_ACR_PRFTBS    ((uint32_t)0x00000020)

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
} RCC_TypeDef;

static_assert(offsetof(RCC_TypeDef, AHBENR) == 0x14, "RCC AHBENR");
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x1C, "RCC APB1ENR");
static_assert(offsetof(RCC_TypeDef, CFGR3) == 0x30, "RCC CFGR3");

#define RCC ((RCC_TypeDef*)RCC_BASE)

#define RCC_CR_HSION   ((uint32_t)0x00000001)
#define RCC_CR_HSIRDY  ((uint32_t)0x00000002)
#define RCC_CR_HSITRIM ((uint32_t)0x000000F8)
#define RCC_CR_HSICAL  ((uint32_t)0x0000FF00)
#define RCC_CR_HSEON   ((uint32_t)0x00010000)
#define RCC_CR_HSERDY  ((uint32_t)0x00020000)
#define RCC_CR_HSEBYP  ((uint32_t)0x00040000)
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
#define RCC_CFGR_HPRE_DIV1   ((uint32_t)0x00000000)
#define RCC_CFGR_HPRE_DIV2   ((uint32_t)0x00000080)
#define RCC_CFGR_HPRE_DIV4   ((uint32_t)0x00000090)
#define RCC_CFGR_HPRE_DIV8   ((uint32_t)0x000000A0)
#define RCC_CFGR_HPRE_DIV16  ((uint32_t)0x000000B0)
#define RCC_CFGR_HPRE_DIV64  ((uint32_t)0x000000C0)
#define RCC_CFGR_HPRE_DIV128 ((uint32_t)0x000000D0)
#define RCC_CFGR_HPRE_DIV256 ((uint32_t)0x000000E0)
#define RCC_CFGR_HPRE_DIV512 ((uint32_t)0x000000F0)

#define RCC_CFGR_PPRE1_Pos  8U
#define RCC_CFGR_PPRE1      ((uint32_t)0x00000700)
#define RCC_CFGR_PPRE1_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE1_DIV2  ((uint32_t)0x00000400)
#define RCC_CFGR_PPRE1_DIV4  ((uint32_t)0x00000500)
#define RCC_CFGR_PPRE1_DIV8  ((uint32_t)0x00000600)
#define RCC_CFGR_PPRE1_DIV16 ((uint32_t)0x00000700)

#define RCC_CFGR_PPRE2_Pos  11U
#define RCC_CFGR_PPRE2      ((uint32_t)0x00003800)
#define RCC_CFGR_PPRE2_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR_PPRE2_DIV2  ((uint32_t)0x00002000)
#define RCC_CFGR_PPRE2_DIV4  ((uint32_t)0x00002800)
#define RCC_CFGR_PPRE2_DIV8  ((uint32_t)0x00003000)
#define RCC_CFGR_PPRE2_DIV16 ((uint32_t)0x00003800)

#define RCC_CFGR_PLLSRC          ((uint32_t)0x00010000)
#define RCC_CFGR_PLLSRC_HSI_Div2 ((uint32_t)0x00000000)
#define RCC_CFGR_PLLSRC_PREDIV1  ((uint32_t)0x00010000)

// PLLXTPRE mirrors bit 0 of CFGR2.PREDIV
#define RCC_CFGR_PLLXTPRE              ((uint32_t)0x00020000)
#define RCC_CFGR_PLLXTPRE_PREDIV1      ((uint32_t)0x00000000)
#define RCC_CFGR_PLLXTPRE_PREDIV1_Div2 ((uint32_t)0x00020000)

#define RCC_CFGR_PLLMULL_Pos 18U
#define RCC_CFGR_PLLMULL   ((uint32_t)0x003C0000)
#define RCC_CFGR_PLLMULL2  ((uint32_t)0x00000000)
#define RCC_CFGR_PLLMULL3  ((uint32_t)0x00040000)
#define RCC_CFGR_PLLMULL4  ((uint32_t)0x00080000)
#define RCC_CFGR_PLLMULL5  ((uint32_t)0x000C0000)
#define RCC_CFGR_PLLMULL6  ((uint32_t)0x00100000)
#define RCC_CFGR_PLLMULL7  ((uint32_t)0x00140000)
#define RCC_CFGR_PLLMULL8  ((uint32_t)0x00180000)
#define RCC_CFGR_PLLMULL9  ((uint32_t)0x001C0000)
#define RCC_CFGR_PLLMULL10 ((uint32_t)0x00200000)
#define RCC_CFGR_PLLMULL11 ((uint32_t)0x00240000)
#define RCC_CFGR_PLLMULL12 ((uint32_t)0x00280000)
#define RCC_CFGR_PLLMULL13 ((uint32_t)0x002C0000)
#define RCC_CFGR_PLLMULL14 ((uint32_t)0x00300000)
#define RCC_CFGR_PLLMULL15 ((uint32_t)0x00340000)
#define RCC_CFGR_PLLMULL16 ((uint32_t)0x00380000)

#define RCC_CFGR_USBPRE ((uint32_t)0x00400000)
#define RCC_CFGR_I2SSRC ((uint32_t)0x00800000)
#define RCC_CFGR_MCO    ((uint32_t)0x07000000)

#define RCC_CFGR2_PREDIV1       ((uint32_t)0x0000000F)
#define RCC_CFGR2_PREDIV1_DIV1  ((uint32_t)0x00000000)
#define RCC_CFGR2_PREDIV1_DIV2  ((uint32_t)0x00000001)
#define RCC_CFGR2_ADCPRE12_Pos  4U
#define RCC_CFGR2_ADCPRE12      ((uint32_t)0x000001F0)

#define RCC_CFGR3_USART1SW ((uint32_t)0x00000003)
#define RCC_CFGR3_I2C1SW   ((uint32_t)0x00000010)
#define RCC_CFGR3_I2C2SW   ((uint32_t)0x00000020)
#define RCC_CFGR3_I2C3SW   ((uint32_t)0x00000040)
#define RCC_CFGR3_TIM1SW   ((uint32_t)0x00000100)
#define RCC_CFGR3_TIM8SW   ((uint32_t)0x00000200)
#define RCC_CFGR3_USART2SW_Pos 16U
#define RCC_CFGR3_USART2SW ((uint32_t)0x00030000)
#define RCC_CFGR3_USART3SW_Pos 18U
#define RCC_CFGR3_USART3SW ((uint32_t)0x000C0000)
#define RCC_CFGR3_UART4SW  ((uint32_t)0x00300000)
#define RCC_CFGR3_UART5SW  ((uint32_t)0x00C00000)

#define RCC_AHBENR_GPIOAEN ((uint32_t)0x00020000)
#define RCC_AHBENR_GPIOBEN ((uint32_t)0x00040000)
#define RCC_AHBENR_GPIOCEN ((uint32_t)0x00080000)
#define RCC_AHBENR_GPIODEN ((uint32_t)0x00100000)
#define RCC_AHBENR_GPIOFEN ((uint32_t)0x00400000)
#define RCC_AHBENR_ADC12EN ((uint32_t)0x10000000)

#define RCC_APB1ENR_TIM2EN   ((uint32_t)0x00000001)
#define RCC_APB1ENR_TIM6EN   ((uint32_t)0x00000010)
#define RCC_APB1ENR_USART2EN ((uint32_t)0x00020000)
#define RCC_APB1ENR_USART3EN ((uint32_t)0x00040000)

#define RCC_APB2ENR_SYSCFGEN ((uint32_t)0x00000001)
#define RCC_APB2ENR_TIM1EN   ((uint32_t)0x00000800)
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
    ro32_t RDR;   // 0x24 reading takes the byte and clears RXNE
    io32_t TDR;   // 0x28
} USART_TypeDef;

static_assert(offsetof(USART_TypeDef, BRR) == 0x0C, "USART BRR");
static_assert(offsetof(USART_TypeDef, ISR) == 0x1C, "USART ISR");
static_assert(offsetof(USART_TypeDef, TDR) == 0x28, "USART TDR");

#define USART1 ((USART_TypeDef*)USART1_BASE)
#define USART2 ((USART_TypeDef*)USART2_BASE)
#define USART3 ((USART_TypeDef*)USART3_BASE)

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
#define USART_CR3_OVRDIS ((uint32_t)0x00001000)
#define USART_ISR_ORE    ((uint32_t)0x00000008)
#define USART_ISR_RXNE   ((uint32_t)0x00000020)
#define USART_ISR_TC     ((uint32_t)0x00000040)
#define USART_ISR_TXE    ((uint32_t)0x00000080)
#define USART_ICR_ORECF  ((uint32_t)0x00000008)
#define USART_ICR_TCCF   ((uint32_t)0x00000040)

// ---------------------------------------------------------------- TIM
typedef struct {
    io32_t CR1;    // 0x00
    io32_t CR2;    // 0x04
    io32_t SMCR;   // 0x08
    io32_t DIER;   // 0x0C
    io32_t SR;     // 0x10
    io32_t EGR;    // 0x14
    io32_t CCMR1;  // 0x18
    io32_t CCMR2;  // 0x1C
    io32_t CCER;   // 0x20
    io32_t CNT;    // 0x24
    io32_t PSC;    // 0x28
    io32_t ARR;    // 0x2C
    io32_t RCR;    // 0x30
    io32_t CCR1;   // 0x34
    io32_t CCR2;   // 0x38
    io32_t CCR3;   // 0x3C
    io32_t CCR4;   // 0x40
    io32_t BDTR;   // 0x44
    io32_t DCR;    // 0x48
    io32_t DMAR;   // 0x4C
    io32_t OR;     // 0x50
    io32_t CCMR3;  // 0x54
    io32_t CCR5;   // 0x58
    io32_t CCR6;   // 0x5C
} TIM_TypeDef;

static_assert(offsetof(TIM_TypeDef, SR) == 0x10, "TIM SR");
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24, "TIM CNT");
static_assert(offsetof(TIM_TypeDef, CCR2) == 0x38, "TIM CCR2");
static_assert(offsetof(TIM_TypeDef, CCR6) == 0x5C, "TIM CCR6");

#define TIM1  ((TIM_TypeDef*)TIM1_BASE)
#define TIM2  ((TIM_TypeDef*)TIM2_BASE)
#define TIM6  ((TIM_TypeDef*)TIM6_BASE)
#define TIM15 ((TIM_TypeDef*)TIM15_BASE)
#define TIM16 ((TIM_TypeDef*)TIM16_BASE)
#define TIM17 ((TIM_TypeDef*)TIM17_BASE)

// Which CR1 and RCR fields each timer of the F302x8 has
#define VB_TIM_HAS_DIRECTION(t) ((t) == TIM1 || (t) == TIM2)
#define VB_TIM_HAS_CKD(t)       ((t) != TIM6)
#define VB_TIM_HAS_RCR(t)       ((t) == TIM1 || (t) == TIM15 || (t) == TIM16 || (t) == TIM17)
// The flags each timer's SR has; the rest of SR is reserved
#define VB_TIM_SR_FLAGS(t)                                      \
    ((t) == TIM6                    ? 0x00001U                  \
     : (t) == TIM2                  ? 0x01E5FU                  \
     : (t) == TIM1                  ? 0x31FFFU                  \
     : (t) == TIM15                 ? 0x006E7U                  \
                                    : 0x002E3U) /* TIM16, TIM17 */

#define TIM_CR1_CEN  ((uint32_t)0x00000001)
#define TIM_CR1_UDIS ((uint32_t)0x00000002)
#define TIM_CR1_URS  ((uint32_t)0x00000004)
#define TIM_CR1_OPM  ((uint32_t)0x00000008)
#define TIM_CR1_DIR  ((uint32_t)0x00000010)
#define TIM_CR1_CMS  ((uint32_t)0x00000060)
#define TIM_CR1_ARPE ((uint32_t)0x00000080)
#define TIM_CR1_CKD  ((uint32_t)0x00000300)
#define TIM_DIER_UIE ((uint32_t)0x00000001)
#define TIM_SR_UIF   ((uint32_t)0x00000001)
#define TIM_SR_CC1IF ((uint32_t)0x00000002)
#define TIM_SR_CC2IF ((uint32_t)0x00000004)
#define TIM_SR_CC1OF ((uint32_t)0x00000200)
#define TIM_SR_CC2OF ((uint32_t)0x00000400)
#define TIM_EGR_UG   ((uint32_t)0x00000001)

// Slave mode: SMS is three bits plus a fourth at bit 16 on this family
#define TIM_SMCR_SMS ((uint32_t)0x00010007)
#define TIM_SMCR_TS  ((uint32_t)0x00000070)
#define TIM_SMCR_MSM ((uint32_t)0x00000080)

// CCMR1 in input mode: selection, prescaler and filter of channels 1 and 2
#define TIM_CCMR1_CC1S   ((uint32_t)0x00000003)
#define TIM_CCMR1_IC1PSC ((uint32_t)0x0000000C)
#define TIM_CCMR1_IC1F   ((uint32_t)0x000000F0)
#define TIM_CCMR1_CC2S   ((uint32_t)0x00000300)
#define TIM_CCMR1_IC2PSC ((uint32_t)0x00000C00)
#define TIM_CCMR1_IC2F   ((uint32_t)0x0000F000)

#define TIM_CCER_CC1E  ((uint32_t)0x00000001)
#define TIM_CCER_CC1P  ((uint32_t)0x00000002)
#define TIM_CCER_CC1NP ((uint32_t)0x00000008)
#define TIM_CCER_CC2E  ((uint32_t)0x00000010)
#define TIM_CCER_CC2P  ((uint32_t)0x00000020)
#define TIM_CCER_CC2NP ((uint32_t)0x00000080)

// ---------------------------------------------------------------- ADC
typedef struct {
    io32_t ISR;     // 0x00
    io32_t IER;     // 0x04
    io32_t CR;      // 0x08
    io32_t CFGR;    // 0x0C
    uint32_t RESERVED0;
    io32_t SMPR1;   // 0x14 channels 1-9
    io32_t SMPR2;   // 0x18 channels 10-18
    uint32_t RESERVED1;
    io32_t TR1;     // 0x20
    io32_t TR2;     // 0x24
    io32_t TR3;     // 0x28
    uint32_t RESERVED2;
    io32_t SQR1;    // 0x30 length and ranks 1-4
    io32_t SQR2;    // 0x34 ranks 5-9
    io32_t SQR3;    // 0x38 ranks 10-14
    io32_t SQR4;    // 0x3C ranks 15-16
    ro32_t DR;      // 0x40 reading clears EOC
    uint32_t RESERVED3[2];
    io32_t JSQR;    // 0x4C
    uint32_t RESERVED4[4];
    io32_t OFR1;    // 0x60
    io32_t OFR2;    // 0x64
    io32_t OFR3;    // 0x68
    io32_t OFR4;    // 0x6C
    uint32_t RESERVED5[4];
    ro32_t JDR1;    // 0x80
    ro32_t JDR2;    // 0x84
    ro32_t JDR3;    // 0x88
    ro32_t JDR4;    // 0x8C
    uint32_t RESERVED6[4];
    io32_t AWD2CR;  // 0xA0
    io32_t AWD3CR;  // 0xA4
    uint32_t RESERVED7[2];
    io32_t DIFSEL;  // 0xB0
    io32_t CALFACT; // 0xB4
} ADC_TypeDef;

static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x14, "ADC SMPR1");
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x30, "ADC SQR1");
static_assert(offsetof(ADC_TypeDef, DR) == 0x40, "ADC DR");
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x4C, "ADC JSQR");
static_assert(offsetof(ADC_TypeDef, OFR1) == 0x60, "ADC OFR1");
static_assert(offsetof(ADC_TypeDef, JDR1) == 0x80, "ADC JDR1");
static_assert(offsetof(ADC_TypeDef, AWD2CR) == 0xA0, "ADC AWD2CR");
static_assert(offsetof(ADC_TypeDef, CALFACT) == 0xB4, "ADC CALFACT");

// Registers shared by ADC1 and ADC2 (only ADC1 on the F302x8)
typedef struct {
    ro32_t CSR;  // 0x00
    uint32_t RESERVED;
    io32_t CCR;  // 0x08
    ro32_t CDR;  // 0x0C
} ADC_Common_TypeDef;

static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x08, "ADC CCR");

#define ADC1   ((ADC_TypeDef*)ADC1_BASE)
#define ADC1_2 ((ADC_Common_TypeDef*)ADC1_2_BASE)

#define ADC_ISR_ADRDY ((uint32_t)0x00000001)
#define ADC_ISR_EOSMP ((uint32_t)0x00000002)
#define ADC_ISR_EOC   ((uint32_t)0x00000004)
#define ADC_ISR_EOS   ((uint32_t)0x00000008)
#define ADC_ISR_OVR   ((uint32_t)0x00000010)

#define ADC_CR_ADEN       ((uint32_t)0x00000001)
#define ADC_CR_ADDIS      ((uint32_t)0x00000002)
#define ADC_CR_ADSTART    ((uint32_t)0x00000004)
#define ADC_CR_JADSTART   ((uint32_t)0x00000008)
#define ADC_CR_ADSTP      ((uint32_t)0x00000010)
#define ADC_CR_JADSTP     ((uint32_t)0x00000020)
#define ADC_CR_ADVREGEN   ((uint32_t)0x30000000)
#define ADC_CR_ADVREGEN_0 ((uint32_t)0x10000000)  // 01: regulator on
#define ADC_CR_ADVREGEN_1 ((uint32_t)0x20000000)  // 10: regulator off (reset)
#define ADC_CR_ADCALDIF   ((uint32_t)0x40000000)
#define ADC_CR_ADCAL      ((uint32_t)0x80000000)

#define ADC_CFGR_DMAEN  ((uint32_t)0x00000001)
#define ADC_CFGR_DMACFG ((uint32_t)0x00000002)
#define ADC_CFGR_RES    ((uint32_t)0x00000018)
#define ADC_CFGR_ALIGN  ((uint32_t)0x00000020)
#define ADC_CFGR_EXTSEL ((uint32_t)0x000003C0)
#define ADC_CFGR_EXTEN  ((uint32_t)0x00000C00)
#define ADC_CFGR_OVRMOD ((uint32_t)0x00001000)
#define ADC_CFGR_CONT   ((uint32_t)0x00002000)
#define ADC_CFGR_AUTDLY ((uint32_t)0x00004000)
#define ADC_CFGR_JAUTO  ((uint32_t)0x02000000)

#define ADC_SQR1_L ((uint32_t)0x0000000F)

#define ADC_CCR_MULTI   ((uint32_t)0x0000001F)
#define ADC_CCR_DELAY   ((uint32_t)0x00000F00)
#define ADC_CCR_DMACFG  ((uint32_t)0x00002000)
#define ADC_CCR_MDMA    ((uint32_t)0x0000C000)
#define ADC_CCR_CKMODE  ((uint32_t)0x00030000)

#if defined(USE_STDPERIPH_DRIVER)
#include "stm32f30x_conf.h"
#endif

#endif
