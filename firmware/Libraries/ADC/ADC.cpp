// Readings of an ADC that converts one channel continuously. The channel is
// the one the set-up chose; the argument is kept for the interface only.
#include "LIB_Config.h"
#include "ADC.h"

// The latest result, after at most 256 polls for a finished conversion; when
// the wait runs out, whatever the data register holds.
uint16_t adc_get_value(ADC_TypeDef* ADCx, uint8_t chChannel)
{
    uint8_t chTimeout = 0;

    (void)chChannel;
    do {
        if (ADC_GetFlagStatus(ADCx, ADC_FLAG_EOC) == SET) {
            break;
        }
        ++chTimeout;
    } while (chTimeout != 0U);

    return ADC_GetConversionValue(ADCx);
}

// The mean of chTimes readings, 10 us apart, with the fraction dropped
uint16_t adc_get_average(ADC_TypeDef* ADCx, uint8_t chChannel, uint8_t chTimes)
{
    uint32_t chTemp = 0;
    uint16_t i;

    if (chTimes == 0U) {
        return 0;
    }
    for (i = 0; i < chTimes; i++) {
        chTemp += adc_get_value(ADCx, chChannel);
        delay_us(10);
    }

    return static_cast<uint16_t>(chTemp / chTimes);
}
