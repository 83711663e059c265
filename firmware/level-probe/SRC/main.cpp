// level-probe: once a second, the mean of 10 ADC readings of the sensor
// module's analog output, in counts and volts, and its digital output.
#include "LIB_Config.h"

static void adc_task(void);

int main(void)
{
    system_init();

    while (1) {
        adc_task();
        delay_ms(1000);
    }
}

static void adc_task(void)
{
    uint16_t hwADCVal;
    float fTemp;

    hwADCVal = adc_get_average(ADC1, ADC_Channel_5, 10);
    // 3.3 V over 4096 steps, so full scale reads 3.299
    fTemp = static_cast<float>(static_cast<float>(hwADCVal) * (3.3 / 4096));

    if (GPIO_ReadInputDataBit(GPIOA, GPIO_Pin_10) == Bit_RESET) {
        printf("\r\nD:%d      A:%.3f   S: ON\r\n", hwADCVal, fTemp);
    } else {
        printf("\r\nD:%d      A:%.3f   S: OFF\r\n", hwADCVal, fTemp);
    }
}
