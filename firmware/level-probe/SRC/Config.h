// Board layer of level-probe.
#ifndef CONFIG_H
#define CONFIG_H

void system_init(void);

#endif
