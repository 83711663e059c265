// Printf: a test line at start, and again for every "Y" or "y" received on
// the console, each of which also toggles the four LEDs. Nothing is echoed.
#include "LIB_Config.h"

enum led_t : uint8_t {
    LED_START = 0,
    LED_ON = 1,
    LED_OFF = 2,
};

// Back to the first state; usable only inside led_blink, where s_tState
// lives. Nothing calls it.
#define LED_RESET_FSM()        \
    do {                       \
        s_tState = LED_START;  \
    } while (0)

static bool serial_in(uint8_t* pchByte);
static void led_blink(void);
static void printf_task(void);

int main(void)
{
    system_init();
    printf("\r\nThis is a test for UART!\r\n");

    while (1) {
        printf_task();
    }
}

// One poll of the receiver, never waiting. Reading RDR clears RXNE.
static bool serial_in(uint8_t* pchByte)
{
    if (pchByte == NULL) {
        return false;
    }
    if ((USART2->ISR & USART_ISR_RXNE) != 0U) {
        const uint16_t hwData = USART2->RDR;
        *pchByte = static_cast<uint8_t>(hwData & 0xFFU);
        return true;
    }
    return false;
}

// Writes one level to the four LEDs, always in this order
static void led_write(BitAction tLevel)
{
    GPIO_WriteBit(GPIOA, GPIO_Pin_5, tLevel);
    GPIO_WriteBit(GPIOC, GPIO_Pin_9, tLevel);
    GPIO_WriteBit(GPIOC, GPIO_Pin_8, tLevel);
    GPIO_WriteBit(GPIOC, GPIO_Pin_5, tLevel);
}

// The first call drives the LEDs low and at once high; every later one
// inverts them
static void led_blink(void)
{
    static led_t s_tState = LED_START;

    switch (s_tState) {
    case LED_START:
        led_write(Bit_RESET);
        s_tState = LED_ON;
        [[fallthrough]];
    case LED_ON:
        led_write(Bit_SET);
        s_tState = LED_OFF;
        break;
    case LED_OFF:
        led_write(Bit_RESET);
        s_tState = LED_ON;
        break;
    }
}

static void printf_task(void)
{
    uint8_t chByte;

    if (!serial_in(&chByte)) {
        return;
    }
    if (chByte == 'Y' || chByte == 'y') {
        led_blink();
        printf("\r\nThis is a test for UART!\r\n");
    }
}
