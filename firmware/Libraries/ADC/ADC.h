// Readings of an ADC that converts one channel continuously (set up by the
// program's adc1_init).
#ifndef ADC_H
#define ADC_H

#include <stdint.h>

#include "stm32f30x.h"

uint16_t adc_get_value(ADC_TypeDef* ADCx, uint8_t chChannel);
uint16_t adc_get_average(ADC_TypeDef* ADCx, uint8_t chChannel, uint8_t chTimes);

#endif
