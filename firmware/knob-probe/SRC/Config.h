// Board layer of knob-probe.
#ifndef __CONFIG_H__
#define __CONFIG_H__

#include <stdbool.h>

// The 10 ms mark: raised by the TIM6 handler, cleared by the task
extern volatile bool g_bFlag;

void system_init(void);

#endif
