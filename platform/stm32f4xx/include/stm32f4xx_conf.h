// The kit's peripheral calls available on the STM32F4xx.
#ifndef STM32F4XX_CONF_H
#define STM32F4XX_CONF_H

#include "stm32f4xx_rcc.h"
#include "stm32_gpio.h"
#include "stm32_usart_v1.h"
#include "cortex_m_misc.h"

#endif
