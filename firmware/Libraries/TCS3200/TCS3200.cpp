// TCS3200 colour driver: filter stepping red, green, blue, a white balance
// of three calls, period to frequency and the 0 to 255 colour scale.
#include "LIB_Config.h"
#include "TCS3200.h"

static constexpr float s_fFullScale = 255.0f;

// The scaled value of a channel, truncated toward zero. Saturates at 255:
// a channel brighter than its white reference would otherwise wrap to a
// small number (306 would read 50). Not-a-number (an infinite factor times
// 0 Hz) and anything below 0 read 0.
static uint8_t tcs3200_scale(float fProduct)
{
    if (!(fProduct > 0.0f)) {
        return 0;
    }
    if (fProduct >= s_fFullScale) {
        return 255;
    }
    return static_cast<uint8_t>(fProduct);
}

void tcs3200_init(void)
{
    GPIO_ResetBits(GPIOA, GPIO_Pin_8 | GPIO_Pin_9);
}

bool tcs3200_calibration(uint32_t* pdwFreq, float* pfBuffer)
{
    static uint8_t s_chState = 0;
    float fFreqVal;

    if ((pdwFreq == NULL) || (pfBuffer == NULL)) {
        return false;
    }

    // A frequency of 0 gives an infinite factor; the FPU does not trap
    fFreqVal = s_fFullScale / static_cast<float>(*pdwFreq);

    switch (s_chState) {
    case 0:
        pfBuffer[0] = fFreqVal;
        GPIO_SetBits(GPIOA, GPIO_Pin_8 | GPIO_Pin_9);
        s_chState = 1;
        break;
    case 1:
        pfBuffer[1] = fFreqVal;
        GPIO_ResetBits(GPIOA, GPIO_Pin_8);
        GPIO_SetBits(GPIOA, GPIO_Pin_9);
        s_chState = 2;
        break;
    case 2:
        pfBuffer[2] = fFreqVal;
        GPIO_ResetBits(GPIOA, GPIO_Pin_8 | GPIO_Pin_9);
        return true;
    default:
        break;
    }
    return false;
}

bool tcs3200_output_color(uint8_t* pchBuffer)
{
    static bool s_bFlag = true;
    static uint8_t s_chState = 0;
    static float s_fBuffer[3] = {0, 0, 0};
    uint32_t dwFrequency = 0;

    if (pchBuffer == NULL) {
        return true;
    }

    // Clocks between the last two rising edges; 0 until the first capture
    dwFrequency = TIM_GetCapture2(TIM2);
    if (dwFrequency == 0U) {
        return true;
    }
    // TIM2 counts at the core clock
    dwFrequency = SystemCoreClock / dwFrequency;

    if (s_bFlag) {
        if (tcs3200_calibration(&dwFrequency, s_fBuffer)) {
            s_bFlag = false;
        }
        return s_bFlag;
    }

    switch (s_chState) {
    case 0:
        pchBuffer[0] = tcs3200_scale(s_fBuffer[0] * static_cast<float>(dwFrequency));
        GPIO_SetBits(GPIOA, GPIO_Pin_8 | GPIO_Pin_9);
        s_chState = 1;
        break;
    case 1:
        pchBuffer[1] = tcs3200_scale(s_fBuffer[1] * static_cast<float>(dwFrequency));
        GPIO_ResetBits(GPIOA, GPIO_Pin_8);
        GPIO_SetBits(GPIOA, GPIO_Pin_9);
        s_chState = 2;
        break;
    case 2:
        pchBuffer[2] = tcs3200_scale(s_fBuffer[2] * static_cast<float>(dwFrequency));
        GPIO_ResetBits(GPIOA, GPIO_Pin_8 | GPIO_Pin_9);
        s_chState = 0;
        break;
    default:
        break;
    }
    return s_bFlag;
}
