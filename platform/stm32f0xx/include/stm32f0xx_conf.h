// The kit's peripheral calls available on the STM32F0xx.
#ifndef STM32F0XX_CONF_H
#define STM32F0XX_CONF_H

#include "stm32f0xx_rcc.h"
#include "stm32_gpio.h"
#include "stm32_usart_v2.h"
#include "cortex_m_misc.h"

#endif
