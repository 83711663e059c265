// knob-probe: the encoder's position count and a score of its switch
// gestures, printed four times a second.
#include "LIB_Config.h"

static void rotary_task(void);

int main(void)
{
    system_init();

    while (1) {
        rotary_task();
    }
}

// Score of each switch event, by event value: single click 1, long press 0,
// repeat 2, double click 3
static constexpr uint8_t s_chSwScore[] = {0, 1, 0, 2, 3};
static_assert(s_chSwScore[SW_S_CLICK_USER] == 1 && s_chSwScore[SW_LONG_USER] == 0 &&
                  s_chSwScore[SW_REPEAT_USER] == 2 && s_chSwScore[SW_D_CLICK_USER] == 3,
              "score by event");

// One pass per 10 ms mark: whole detents (two steps each) into the count,
// one switch sample, and every 25th pass the report. The flag is cleared
// last, after any printing.
static void rotary_task(void)
{
    static uint8_t s_chRotCnt = 0;
    static uint8_t s_chRotSwCnt = 0;
    static uint8_t chCounter = 0;
    uint8_t chSwVal;

    if (!g_bFlag) {
        return;
    }

    s_chRotCnt = static_cast<uint8_t>(s_chRotCnt + rotary_read2(&g_tRotary.cEncodeDelta));

    chSwVal = rotary_sw_read();
    if (chSwVal != SW_NULL) {
        s_chRotSwCnt = static_cast<uint8_t>(s_chRotSwCnt + s_chSwScore[chSwVal]);
        if (s_chRotSwCnt >= 100U) {
            s_chRotSwCnt = 0;
        }
    }

    if (++chCounter >= 25U) {
        chCounter = 0;
        printf("\r\nRot:%d      SW:%d\r\n", s_chRotCnt, s_chRotSwCnt);
    }

    g_bFlag = false;
}
