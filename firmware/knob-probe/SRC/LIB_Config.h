// Project header of knob-probe: the kit, the shared macros, the board layer
// and the library modules the program uses.
#ifndef LIB_CONFIG_H
#define LIB_CONFIG_H

#include "stm32f30x.h"

#include "MacroAndConst.h"

#include "Config.h"

#include "Rotary.h"
#include "USART.h"
#include "delay.h"

#endif
