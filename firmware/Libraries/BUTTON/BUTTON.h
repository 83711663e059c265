// Event recogniser of a push button, one sample per call: short press, long
// press and auto-repeat (scan stage), single and double click (click stage).
// The project header binds BUTTON_READ() to the key, 0 while pressed.
#ifndef __BUTTON_H__
#define __BUTTON_H__

#include <stdint.h>

// Key events; a single click has the value of a short press
enum : uint8_t {
    KEY_NULL = 0,
    KEY_SHORT_USER = 1,
    KEY_LONG_USER = 2,
    KEY_REPEAT_USER = 3,
    KEY_D_CLICK_USER = 4,
    KEY_S_CLICK_USER = 1,
};

// States of the scan stage (KEY_DOWN..KEY_REPEAT) and of the click stage
enum button_t : uint8_t {
    KEY_DOWN = 0,
    KEY_PRESSED = 1,
    KEY_UP = 2,
    KEY_LONG = 3,
    KEY_REPEAT = 4,
    KEY_S_CLICK = 5,
    KEY_D_CLICK = 6,
};

uint8_t button_scan(void);
uint8_t button_read(void);

#endif
