// DHT11 temperature and humidity sensor on its single data line, PB3. The
// driver works the pin itself and times every phase with busy waits, so a
// caller keeps interrupts masked around each call.
#ifndef DHT11_H
#define DHT11_H

#include <stdint.h>

// Start signal and presence check; the frame the sensor then sends is left unread.
bool dht11_init(void);
// One frame. True when its checksum matched: then, and only then, both
// outputs hold the new whole degrees Celsius and percent.
bool dht11_read_data(uint8_t* pchTemper, uint8_t* pchHumidity);

#endif
