// Project header of blank-template: the kit, the shared macros, the three
// layers of the board and the library modules the program uses.
#ifndef LIB_CONFIG_H
#define LIB_CONFIG_H

#include "stm32f4xx.h"

#include "MacroAndConst.h"

#include "../PF_Config/PF_Config.h"
#include "../HD_Support/HD_Support.h"
#include "../EX_Support/EX_Support.h"

// Library modules of the program (firmware/Libraries), one include each:

#endif
