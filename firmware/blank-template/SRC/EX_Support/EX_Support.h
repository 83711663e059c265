// Extension layer: the off-chip drivers' start, and the work of the
// interrupt handlers, which the handlers in HD_Support call.
#ifndef __EX_SUPPORT_H__
#define __EX_SUPPORT_H__

void driver_init(void);
void insert_system_tick_handler_code(void);
void insert_timer6_handler_code(void);

#endif
