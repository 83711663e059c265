// Project header of tint-probe: the kit, the shared macros, the board layer
// and the library modules the program uses.
#ifndef __LIB_CONFIG_H__
#define __LIB_CONFIG_H__

#include "stm32f30x.h"

#include "MacroAndConst.h"

#include "Config.h"

#include "TCS3200.h"
#include "USART.h"
#include "delay.h"

#endif
