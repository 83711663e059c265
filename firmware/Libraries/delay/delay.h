// Busy-wait delays timed by SysTick at HCLK/8. SysTick runs only inside a
// wait and never raises its interrupt.
#ifndef DELAY_H
#define DELAY_H

#include <stdint.h>

void delay_init(uint32_t wSystemCoreClock);
void delay_us(uint32_t wMicro);
void delay_ms(uint16_t hwMill);

#endif
