// Board layer of tint-probe.
#ifndef __CONFIG_H__
#define __CONFIG_H__

void system_init(void);

#endif
