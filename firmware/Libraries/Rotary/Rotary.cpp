// Quadrature decoder and switch recogniser of the rotary encoder module.
#include "LIB_Config.h"
#include "Rotary.h"

#define ROTARY_SIA_READ() GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_4)
#define ROTARY_SIB_READ() GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_5)

rotary_t g_tRotary = {0, 0};

// The two levels in Gray order: (A, B) = 00 -> 0, 01 -> 1, 11 -> 2, 10 -> 3
static int8_t rotary_phase_state(void)
{
    int8_t cState = 0;

    if (ROTARY_SIA_READ() != Bit_RESET) {
        cState = 3;
    }
    if (ROTARY_SIB_READ() != Bit_RESET) {
        cState ^= 1;
    }
    return cState;
}

void rotary_encoder_init(rotary_t* ptRotary)
{
    if (ptRotary == NULL) {
        return;
    }
    ptRotary->cLast = rotary_phase_state();
    ptRotary->cEncodeDelta = 0;
}

// A move to an adjacent state counts +1 or -1; a jump by two states is
// neither counted nor remembered.
void rotary_detect(rotary_t* ptRotary)
{
    int8_t cNew;
    int8_t cDiff;

    if (ptRotary == NULL) {
        return;
    }
    cNew = rotary_phase_state();
    cDiff = static_cast<int8_t>(ptRotary->cLast - cNew);
    if ((cDiff & 1) != 0) {
        ptRotary->cLast = cNew;
        ptRotary->cEncodeDelta = static_cast<int8_t>(ptRotary->cEncodeDelta + ((cDiff & 2) - 1));
    }
}

// Takes whole groups of 2^chShift steps out and leaves the remainder, 0 to
// 2^chShift - 1; the arithmetic shift rounds toward minus infinity. The
// timer interrupt adds steps, so the read and the replace are masked.
static int8_t rotary_take(volatile int8_t* pcEncodeDelta, uint8_t chShift)
{
    int8_t cVal;

    if (pcEncodeDelta == NULL) {
        return 0;
    }
    __disable_irq();
    cVal = *pcEncodeDelta;
    *pcEncodeDelta = static_cast<int8_t>(cVal & ((1 << chShift) - 1));
    __enable_irq();

    return static_cast<int8_t>(cVal >> chShift);
}

int8_t rotary_read1(volatile int8_t* pcEncodeDelta)
{
    return rotary_take(pcEncodeDelta, 0);
}

int8_t rotary_read2(volatile int8_t* pcEncodeDelta)
{
    return rotary_take(pcEncodeDelta, 1);
}

int8_t rotary_read4(volatile int8_t* pcEncodeDelta)
{
    return rotary_take(pcEncodeDelta, 2);
}

// Calls that see both phases at the same level, saturating at 0 and
// ROTARY_COUNT_MAX
uint8_t rotary_counter(void)
{
    static uint8_t s_chCounter = 0;
    const uint8_t chA = ROTARY_SIA_READ();
    const uint8_t chB = ROTARY_SIB_READ();

    if (chA == chB) {
        ++s_chCounter;
        if (s_chCounter >= ROTARY_COUNT_MAX) {
            s_chCounter = ROTARY_COUNT_MAX;
        }
    } else if (s_chCounter > 0U) {
        --s_chCounter;
    }
    return s_chCounter;
}

// Right after a rising edge of phase A: both high means B rose first, the
// counting-up order.
void rotary_detect_sia(uint8_t* pchCounter)
{
    if (pchCounter == NULL) {
        return;
    }
    if ((ROTARY_SIA_READ() != Bit_RESET) && (ROTARY_SIB_READ() != Bit_RESET)) {
        ++*pchCounter;
    } else {
        --*pchCounter;
    }
}

// Right after a rising edge of phase B: both high means A rose first, the
// counting-down order.
void rotary_detect_sib(uint8_t* pchCounter)
{
    if (pchCounter == NULL) {
        return;
    }
    if ((ROTARY_SIA_READ() != Bit_RESET) && (ROTARY_SIB_READ() != Bit_RESET)) {
        --*pchCounter;
    } else {
        ++*pchCounter;
    }
}

// Scan stage: one sample of the switch on PB10 (0 while pressed) per call.
// A press needs two pressed samples; one released sample ends it. Long
// press after 50 more pressed calls, then a repeat every 10.
uint8_t rotary_sw_scan(void)
{
    static rotary_sw_t s_tState = SW_DOWN;
    static uint8_t s_chTime = 0;
    uint8_t chReturnVal = SW_NULL;
    const uint8_t chScanVal = GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_10);

    switch (s_tState) {
    case SW_DOWN:
        if (chScanVal == Bit_RESET) {
            s_tState = SW_PRESSED;
        }
        break;
    case SW_PRESSED:
        s_tState = (chScanVal == Bit_RESET) ? SW_UP : SW_DOWN;
        break;
    case SW_UP:
        if (chScanVal == Bit_RESET) {
            if (++s_chTime >= 50U) {
                s_chTime = 0;
                s_tState = SW_LONG;
            }
        } else {
            s_chTime = 0;
            s_tState = SW_DOWN;
            chReturnVal = SW_SHORT_USER;
        }
        break;
    case SW_LONG:
        if (chScanVal == Bit_RESET) {
            s_tState = SW_REPEAT;
            chReturnVal = SW_LONG_USER;
        } else {
            s_tState = SW_DOWN;
        }
        break;
    case SW_REPEAT:
        if (chScanVal == Bit_RESET) {
            if (++s_chTime >= 10U) {
                s_chTime = 0;
                chReturnVal = SW_REPEAT_USER;
            }
        } else {
            s_chTime = 0;
            s_tState = SW_DOWN;
        }
        break;
    default:
        s_chTime = 0;
        s_tState = SW_DOWN;
        break;
    }
    return chReturnVal;
}

// Click stage: a short press waits up to 25 calls for a second one, which
// makes a double click; otherwise it ends as a single click.
uint8_t rotary_sw_read(void)
{
    static rotary_sw_t s_tState = SW_S_CLICK;
    static uint8_t s_chTime = 0;
    uint8_t chReturnVal = SW_NULL;
    const uint8_t chScanVal = rotary_sw_scan();

    switch (s_tState) {
    case SW_S_CLICK:
        if (chScanVal == SW_SHORT_USER) {
            s_chTime = 0;
            s_tState = SW_D_CLICK;
        } else {
            chReturnVal = chScanVal;
        }
        break;
    case SW_D_CLICK:
        if (chScanVal == SW_SHORT_USER) {
            s_tState = SW_S_CLICK;
            chReturnVal = SW_D_CLICK_USER;
        } else if (++s_chTime >= 25U) {
            s_tState = SW_S_CLICK;
            chReturnVal = SW_S_CLICK_USER;
        }
        break;
    default:
        s_tState = SW_S_CLICK;
        break;
    }
    return chReturnVal;
}
