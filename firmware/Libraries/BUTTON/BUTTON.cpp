// Event recogniser of the key module. Every duration counts calls: at one
// call every 10 ms a long press is 520 ms, a repeat every 100 ms and the
// double-click window 250 ms.
#include "LIB_Config.h"
#include "BUTTON.h"

// Scan stage: one sample of the key (0 while pressed) per call. A press
// needs two pressed samples; one released sample ends it.
uint8_t button_scan(void)
{
    static button_t s_tState = KEY_DOWN;
    static uint8_t s_chTime = 0;
    uint8_t chReturnVal = KEY_NULL;
    const uint8_t chScanVal = BUTTON_READ();

    switch (s_tState) {
    case KEY_DOWN:
        if (chScanVal == Bit_RESET) {
            s_tState = KEY_PRESSED;
        }
        break;
    case KEY_PRESSED:
        s_tState = (chScanVal == Bit_RESET) ? KEY_UP : KEY_DOWN;
        break;
    case KEY_UP:
        if (chScanVal == Bit_RESET) {
            if (++s_chTime >= 50) {
                s_chTime = 0;
                s_tState = KEY_LONG;
            }
        } else {
            s_chTime = 0;
            s_tState = KEY_DOWN;
            chReturnVal = KEY_SHORT_USER;
        }
        break;
    case KEY_LONG:
        if (chScanVal == Bit_RESET) {
            s_tState = KEY_REPEAT;
            chReturnVal = KEY_LONG_USER;
        } else {
            s_tState = KEY_DOWN;
        }
        break;
    case KEY_REPEAT:
        if (chScanVal == Bit_RESET) {
            if (++s_chTime >= 10) {
                s_chTime = 0;
                chReturnVal = KEY_REPEAT_USER;
            }
        } else {
            s_chTime = 0;
            s_tState = KEY_DOWN;
        }
        break;
    default:
        s_chTime = 0;
        s_tState = KEY_DOWN;
        break;
    }
    return chReturnVal;
}

// Click stage: a short press waits up to 25 calls for a second one, which
// makes a double click; otherwise it ends as a single click.
uint8_t button_read(void)
{
    static button_t s_tState = KEY_S_CLICK;
    static uint8_t s_chTime = 0;
    uint8_t chReturnVal = KEY_NULL;
    const uint8_t chScanVal = button_scan();

    switch (s_tState) {
    case KEY_S_CLICK:
        if (chScanVal == KEY_SHORT_USER) {
            s_chTime = 0;
            s_tState = KEY_D_CLICK;
        } else {
            chReturnVal = chScanVal;
        }
        break;
    case KEY_D_CLICK:
        if (chScanVal == KEY_SHORT_USER) {
            s_tState = KEY_S_CLICK;
            chReturnVal = KEY_D_CLICK_USER;
        } else if (++s_chTime >= 25) {
            s_tState = KEY_S_CLICK;
            chReturnVal = KEY_S_CLICK_USER;
        }
        break;
    default:
        s_tState = KEY_S_CLICK;
        break;
    }
    return chReturnVal;
}
