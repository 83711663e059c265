// Board layer of knob-probe.
#ifndef CONFIG_H
#define CONFIG_H

#include <stdbool.h>

// The 10 ms mark: raised by the TIM6 handler, cleared by the task
extern volatile bool g_bFlag;

void system_init(void);

#endif
