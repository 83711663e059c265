// Project header of Printf: the kit, the shared macros, the board layer and
// the library modules the program includes.
#ifndef __LIB_CONFIG_H__
#define __LIB_CONFIG_H__

#include "stm32f0xx.h"

#include "MacroAndConst.h"

#include "Config.h"

#include "USART.h"
#include "delay.h"

#endif
