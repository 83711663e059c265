// Macros and bit types shared by every program.
#ifndef _USE_MACRO_AND_CONST_H_
#define _USE_MACRO_AND_CONST_H_

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

// The byte with bit __N set; bits 8 and above give 0
#define BIT(__N) ((uint8_t)(1ULL << (__N)))

#define enable_irq()  __enable_irq();
#define disable_irq() __disable_irq();

// Runs the statements with interrupts masked, then unmasks them whatever
// the mask was before
#define SAFE_ATOM_CODE(...) \
    {                       \
        disable_irq()       \
        __VA_ARGS__;        \
        enable_irq()        \
    }

typedef struct {
    uint32_t Bit0 : 1;
    uint32_t Bit1 : 1;
    uint32_t Bit2 : 1;
    uint32_t Bit3 : 1;
    uint32_t Bit4 : 1;
    uint32_t Bit5 : 1;
    uint32_t Bit6 : 1;
    uint32_t Bit7 : 1;
} byte_bit_t;

typedef union {
    byte_bit_t tBit;
    uint8_t chByte;
} bit_operate_t;

static_assert(sizeof(byte_bit_t) == 4, "eight bits on a 32-bit storage unit");
static_assert(sizeof(bit_operate_t) == 4, "chByte overlays Bit0 to Bit7");

#endif
