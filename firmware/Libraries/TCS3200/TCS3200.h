// TCS3200 colour sensor: filter select S2 on PA8 and S3 on PA9, the output's
// period from TIM2's capture register 2 (set up by the program's
// timer2_init). The first three calls white-balance the sensor; every call
// after measures one channel and selects the next filter.
#ifndef __TCS3200_H__
#define __TCS3200_H__

#include <stdint.h>

// Selects the red filter for the first measurement.
void tcs3200_init(void);
// One white-balance step: the factor 255 / *pdwFreq for the filter selected
// now, then the next filter. True on the step that stores blue.
bool tcs3200_calibration(uint32_t* pdwFreq, float* pfBuffer);
// One step of the cycle. False when the white balance is done and a period
// was there: one element of pchBuffer (red, green, blue) may then be new.
// True while balancing, for a null buffer and while nothing was captured.
bool tcs3200_output_color(uint8_t* pchBuffer);

#endif
