// Extension layer: runs with interrupts masked (driver_init) or in the
// handlers' context (the insert_ functions). Empty until a program fills it.
#include "LIB_Config.h"
#include "EX_Support.h"

void driver_init(void)
{
}

void insert_system_tick_handler_code(void)
{
}

void insert_timer6_handler_code(void)
{
}
