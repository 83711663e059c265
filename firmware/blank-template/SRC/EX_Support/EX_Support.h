// Extension layer: the off-chip drivers' start, and the work of the
// interrupt handlers, which the handlers in HD_Support call.
#ifndef EX_SUPPORT_H
#define EX_SUPPORT_H

void driver_init(void);
void insert_system_tick_handler_code(void);
void insert_timer6_handler_code(void);

#endif
