// Board layer of the STM32F030R8 programs.
#ifndef __CONFIG_H__
#define __CONFIG_H__

void system_init(void);

#endif
