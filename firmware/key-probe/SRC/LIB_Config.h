// Project header of key-probe: the kit, the shared macros, the board layer,
// the key's pin and the library modules the program uses.
#ifndef __LIB_CONFIG_H__
#define __LIB_CONFIG_H__

#include "stm32f0xx.h"

#include "MacroAndConst.h"

#include "Config.h"

// The key on PC13, low while pressed
#define BUTTON_GPIO   GPIOC
#define BUTTON_PIN    GPIO_Pin_13
#define BUTTON_READ() GPIO_ReadInputDataBit(BUTTON_GPIO, BUTTON_PIN)

#include "BUTTON.h"
#include "USART.h"
#include "delay.h"

#endif
