// DHT11 single-wire driver: start signal, answer, 40 bits MSB first, checksum.
#include "LIB_Config.h"
#include "DHT11.h"

// A bounded wait reads the line at most 101 times, with 1 us pauses between
static constexpr uint8_t s_chRetryMax = 100;
// A bit's high lasts 26-28 us for a 0 and 70 us for a 1; sampled between
static constexpr uint32_t s_wSampleMicro = 40;

static void dht11_reset(void);
static bool dht11_check(void);
static uint8_t dht11_read_bit(void);
static uint8_t dht11_read_byte(void);

// Start signal: the line low for 20 ms (the sensor needs 18), then high.
static void dht11_reset(void)
{
    GPIO_InitTypeDef tGPIO;

    tGPIO.GPIO_Pin = GPIO_Pin_3;
    tGPIO.GPIO_Mode = GPIO_Mode_OUT;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOB, &tGPIO);

    GPIO_WriteBit(GPIOB, GPIO_Pin_3, Bit_RESET);
    delay_ms(20);
    // The datasheet releases the line here; this drives it high for 30 us,
    // so a sensor that answers sooner than that meets a push-pull high.
    GPIO_WriteBit(GPIOB, GPIO_Pin_3, Bit_SET);
    delay_us(30);
}

// The sensor's answer: 80 us low, then the line rises. Returns at the rise.
static bool dht11_check(void)
{
    GPIO_InitTypeDef tGPIO;
    uint8_t chRetry;

    tGPIO.GPIO_Pin = GPIO_Pin_3;
    tGPIO.GPIO_Mode = GPIO_Mode_IN;
    tGPIO.GPIO_Speed = GPIO_Speed_Level_1;
    tGPIO.GPIO_OType = GPIO_OType_PP;
    tGPIO.GPIO_PuPd = GPIO_PuPd_UP;
    GPIO_Init(GPIOB, &tGPIO);

    chRetry = 0;
    while (GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3) == Bit_SET && chRetry < s_chRetryMax) {
        chRetry++;
        delay_us(1);
    }
    if (chRetry >= s_chRetryMax) {
        return false;
    }

    chRetry = 0;
    while (GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3) == Bit_RESET && chRetry < s_chRetryMax) {
        chRetry++;
        delay_us(1);
    }
    if (chRetry >= s_chRetryMax) {
        return false;
    }

    // The sensor's 80 us high before the first bit is still running
    return true;
}

// One bit: 1 when its high is still on 40 us after the line rose. A wait
// that runs out goes on as if the edge had come, so a silent line reads 1.
static uint8_t dht11_read_bit(void)
{
    uint8_t chRetry;

    chRetry = 0;
    while (GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3) == Bit_SET && chRetry < s_chRetryMax) {
        chRetry++;
        delay_us(1);
    }

    chRetry = 0;
    while (GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3) == Bit_RESET && chRetry < s_chRetryMax) {
        chRetry++;
        delay_us(1);
    }

    delay_us(s_wSampleMicro);
    return GPIO_ReadInputDataBit(GPIOB, GPIO_Pin_3) == Bit_SET ? 1U : 0U;
}

// Eight bits, the first received ending as bit 7
static uint8_t dht11_read_byte(void)
{
    uint8_t chDat = 0;
    uint8_t i;

    for (i = 0; i < 8U; i++) {
        chDat = static_cast<uint8_t>(chDat << 1);
        chDat |= dht11_read_bit();
    }
    return chDat;
}

bool dht11_read_data(uint8_t* pchTemper, uint8_t* pchHumidity)
{
    uint8_t chBuf[5];
    uint8_t i;

    if (pchTemper == nullptr || pchHumidity == nullptr) {
        return false;
    }

    dht11_reset();
    if (!dht11_check()) {
        return false;
    }

    for (i = 0; i < 5U; i++) {
        chBuf[i] = dht11_read_byte();
    }

    // The datasheet's checksum is the low byte of the sum; the whole sum is
    // compared, which rejects a wrapped sum that no DHT11 reading produces.
    const uint16_t hwSum = static_cast<uint16_t>(chBuf[0] + chBuf[1] + chBuf[2] + chBuf[3]);
    if (hwSum != chBuf[4]) {
        return false;
    }

    *pchHumidity = chBuf[0];
    *pchTemper = chBuf[2];
    return true;
}

bool dht11_init(void)
{
    dht11_reset();
    return dht11_check();
}
