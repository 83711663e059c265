// Quadrature encoder on PB4 (phase A) and PB5 (phase B), polled from a
// periodic interrupt, and the recogniser of its push switch on PB10.
#ifndef ROTARY_H
#define ROTARY_H

#include <stdint.h>

#define ROTARY_COUNT_MAX 100

typedef struct {
    volatile int8_t cEncodeDelta;  // steps since the last read, +1 counting up
    int8_t cLast;                  // last accepted phase state, 0 to 3
} rotary_t;

extern rotary_t g_tRotary;

// Switch events; a single click has the value of a short press
enum : uint8_t {
    SW_NULL = 0,
    SW_SHORT_USER = 1,
    SW_LONG_USER = 2,
    SW_REPEAT_USER = 3,
    SW_D_CLICK_USER = 4,
    SW_S_CLICK_USER = 1,
};

// States of the scan stage (SW_DOWN..SW_REPEAT) and of the click stage
enum rotary_sw_t : uint8_t {
    SW_DOWN = 0,
    SW_PRESSED = 1,
    SW_UP = 2,
    SW_LONG = 3,
    SW_REPEAT = 4,
    SW_S_CLICK = 5,
    SW_D_CLICK = 6,
};

void rotary_encoder_init(rotary_t* ptRotary);
void rotary_detect(rotary_t* ptRotary);
// Volatile pointers: the count they are given is written by the timer
// interrupt, and C++ does not convert its address to a plain int8_t*
// (reading it through a cast-away pointer would be undefined)
int8_t rotary_read1(volatile int8_t* pcEncodeDelta);
int8_t rotary_read2(volatile int8_t* pcEncodeDelta);
int8_t rotary_read4(volatile int8_t* pcEncodeDelta);
uint8_t rotary_counter(void);
void rotary_detect_sia(uint8_t* pchCounter);
void rotary_detect_sib(uint8_t* pchCounter);

uint8_t rotary_sw_scan(void);
uint8_t rotary_sw_read(void);

#endif
