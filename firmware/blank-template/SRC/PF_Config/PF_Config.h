// Platform layer: the entry of the board's start-up.
#ifndef __PF_CONFIG_H__
#define __PF_CONFIG_H__

void system_init(void);

#endif
