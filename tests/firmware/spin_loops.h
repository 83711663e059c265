// Hand-made loops for the native idle-loop check (spin_loops.cpp).
#pragma once

#include <stdint.h>

void spin_in_register(void);
void spin_on_stack(void);
void spin_in_static(void);
void spin_on_flag(void);
