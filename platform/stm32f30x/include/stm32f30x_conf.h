// The kit's peripheral calls available on the STM32F30x.
#ifndef STM32F30X_CONF_H
#define STM32F30X_CONF_H

#include "stm32f30x_rcc.h"
#include "stm32_gpio.h"
#include "stm32_usart_v2.h"
#include "stm32_tim.h"
#include "stm32f30x_adc.h"
#include "cortex_m_misc.h"

#endif
