// tint-probe: the TCS3200's red, green and blue on a 0 to 255 scale against
// the white it faced in the first three seconds, one fresh channel a second.
#include "LIB_Config.h"

static void tcs3200_task(void);

int main(void)
{
    system_init();
    delay_ms(1000);

    while (1) {
        tcs3200_task();
        delay_ms(1000);
    }
}

static void tcs3200_task(void)
{
    static uint8_t s_chTcsBuffer[3] = {0, 0, 0};

    if (!tcs3200_output_color(s_chTcsBuffer)) {
        printf("\r\nR:%d    G:%d    B:%d\r\n", s_chTcsBuffer[0], s_chTcsBuffer[1], s_chTcsBuffer[2]);
    }
}
