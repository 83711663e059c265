// Board layer of climate-probe.
#ifndef CONFIG_H
#define CONFIG_H

void system_init(void);

#endif
