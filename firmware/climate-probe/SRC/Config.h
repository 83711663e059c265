// Board layer of climate-probe.
#ifndef __CONFIG_H__
#define __CONFIG_H__

void system_init(void);

#endif
