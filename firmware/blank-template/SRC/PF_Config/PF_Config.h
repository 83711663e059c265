// Platform layer: the entry of the board's start-up.
#ifndef PF_CONFIG_H
#define PF_CONFIG_H

void system_init(void);

#endif
