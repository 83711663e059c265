// Cortex-M core peripherals: SCB, SysTick, NVIC and interrupt masking.
//
// The device header defines, before including this one:
//   VB_CORTEX_M       4 for Cortex-M4 (ARMv7E-M), 0 for Cortex-M0 (ARMv6-M)
//   __NVIC_PRIO_BITS  priority bits the chip implements
//   __FPU_PRESENT     1 when the core has the FPU
#ifndef PLATFORM_CORTEX_M_H
#define PLATFORM_CORTEX_M_H

#include <stddef.h>
#include <stdint.h>

#include "reg.h"

#if !defined(VB_CORTEX_M) || !defined(__NVIC_PRIO_BITS)
#error "include the device header, not cortex_m.h"
#endif

// System control space (ARMv7-M B3.2, ARMv6-M B3.2)
#define SCS_BASE     (0xE000E000UL)
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE    (SCS_BASE + 0x0100UL)
#define SCB_BASE     (SCS_BASE + 0x0D00UL)

#if VB_CORTEX_M >= 3

typedef struct {
    ro32_t CPUID;        // 0x00
    io32_t ICSR;         // 0x04
    io32_t VTOR;         // 0x08
    io32_t AIRCR;        // 0x0C
    io32_t SCR;          // 0x10
    io32_t CCR;          // 0x14
    io8_t SHP[12];       // 0x18 system handler priorities, exceptions 4..15
    io32_t SHCSR;        // 0x24
    io32_t CFSR;         // 0x28
    io32_t HFSR;         // 0x2C
    io32_t DFSR;         // 0x30
    io32_t MMFAR;        // 0x34
    io32_t BFAR;         // 0x38
    io32_t AFSR;         // 0x3C
    ro32_t PFR[2];       // 0x40
    ro32_t DFR;          // 0x48
    ro32_t ADR;          // 0x4C
    ro32_t MMFR[4];      // 0x50
    ro32_t ISAR[5];      // 0x60
    uint32_t RESERVED0[5];
    io32_t CPACR;        // 0x88
} SCB_Type;

static_assert(offsetof(SCB_Type, AIRCR) == 0x0C, "SCB AIRCR");
static_assert(offsetof(SCB_Type, SHCSR) == 0x24, "SCB SHCSR");
static_assert(offsetof(SCB_Type, CPACR) == 0x88, "SCB CPACR");

typedef struct {
    io32_t ISER[8];          // 0x000 set-enable
    uint32_t RESERVED0[24];
    io32_t ICER[8];          // 0x080 clear-enable
    uint32_t RESERVED1[24];
    io32_t ISPR[8];          // 0x100 set-pending
    uint32_t RESERVED2[24];
    io32_t ICPR[8];          // 0x180 clear-pending
    uint32_t RESERVED3[24];
    ro32_t IABR[8];          // 0x200 active
    uint32_t RESERVED4[56];
    io8_t IP[240];           // 0x300 one priority byte per interrupt
    uint32_t RESERVED5[644];
    io32_t STIR;             // 0xE00
} NVIC_Type;

static_assert(offsetof(NVIC_Type, ICER) == 0x080, "NVIC ICER");
static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IP");
static_assert(offsetof(NVIC_Type, STIR) == 0xE00, "NVIC STIR");

#else

typedef struct {
    ro32_t CPUID;        // 0x00
    io32_t ICSR;         // 0x04
    uint32_t RESERVED0;
    io32_t AIRCR;        // 0x0C
    io32_t SCR;          // 0x10
    io32_t CCR;          // 0x14
    uint32_t RESERVED1;
    io32_t SHP[2];       // 0x1C word access only on ARMv6-M
    io32_t SHCSR;        // 0x24
} SCB_Type;

static_assert(offsetof(SCB_Type, SHP) == 0x1C, "SCB SHPR2");

typedef struct {
    io32_t ISER[1];          // 0x000
    uint32_t RESERVED0[31];
    io32_t ICER[1];          // 0x080
    uint32_t RESERVED1[31];
    io32_t ISPR[1];          // 0x100
    uint32_t RESERVED2[31];
    io32_t ICPR[1];          // 0x180
    uint32_t RESERVED3[95];
    io32_t IP[8];            // 0x300 word access only on ARMv6-M
} NVIC_Type;

static_assert(offsetof(NVIC_Type, IP) == 0x300, "NVIC IPR");

#endif

typedef struct {
    io32_t CTRL;   // 0x00
    io32_t LOAD;   // 0x04 24-bit reload
    io32_t VAL;    // 0x08 any write clears it and COUNTFLAG
    ro32_t CALIB;  // 0x0C
} SysTick_Type;

static_assert(offsetof(SysTick_Type, CALIB) == 0x0C, "SysTick CALIB");

#define SCB     ((SCB_Type*)SCB_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC    ((NVIC_Type*)NVIC_BASE)

#define SysTick_CTRL_ENABLE_Msk    ((uint32_t)1U << 0)
#define SysTick_CTRL_TICKINT_Msk   ((uint32_t)1U << 1)
#define SysTick_CTRL_CLKSOURCE_Msk ((uint32_t)1U << 2)
#define SysTick_CTRL_COUNTFLAG_Msk ((uint32_t)1U << 16)
#define SysTick_LOAD_RELOAD_Msk    ((uint32_t)0x00FFFFFFU)
#define SysTick_VAL_CURRENT_Msk    ((uint32_t)0x00FFFFFFU)

#define SCB_AIRCR_VECTKEY_Pos  16U
#define SCB_AIRCR_VECTKEY_Msk  ((uint32_t)0xFFFFU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_VECTKEY      ((uint32_t)0x05FAU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk ((uint32_t)7U << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ  ((uint32_t)1U << 2)

// Full access to CP10 and CP11, the FPU
#define SCB_CPACR_CP10_CP11_FULL ((uint32_t)0x00F00000U)

// Interrupt masking. On the host the board keeps PRIMASK, so that its
// interrupts wait for the unmask as the core's would.
#if defined(VB_NATIVE)

extern "C" void vb_native_set_primask(int masked);

static inline void __disable_irq(void) { vb_native_set_primask(1); }
static inline void __enable_irq(void) { vb_native_set_primask(0); }
static inline void __NOP(void) {}
static inline void __DSB(void) {}
static inline void __ISB(void) {}

#else

__attribute__((always_inline)) static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
__attribute__((always_inline)) static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
__attribute__((always_inline)) static inline void __NOP(void) { __asm volatile("nop"); }
__attribute__((always_inline)) static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
__attribute__((always_inline)) static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }

#endif

#endif
