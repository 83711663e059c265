// key-probe: the key on PC13 sampled every 10 ms, one line per gesture:
// "Key:click", "Key:double", "Key:long", then "Key:repeat" every 100 ms
// while it stays held.
#include "LIB_Config.h"

static void key_task(void);

int main(void)
{
    system_init();

    while (1) {
        key_task();
        delay_ms(10);
    }
}

// Line text of each event, by event value
static const char* const s_pchEventName[] = {nullptr, "click", "long", "repeat", "double"};
static_assert(KEY_S_CLICK_USER == 1 && KEY_LONG_USER == 2 && KEY_REPEAT_USER == 3 && KEY_D_CLICK_USER == 4,
              "names by event");

// One sample of the key per call; a line takes about 1.2 ms of the period
static void key_task(void)
{
    const uint8_t chEvent = button_read();

    if (chEvent != KEY_NULL && chEvent < sizeof(s_pchEventName) / sizeof(s_pchEventName[0])) {
        printf("\r\nKey:%s\r\n", s_pchEventName[chEvent]);
    }
}
