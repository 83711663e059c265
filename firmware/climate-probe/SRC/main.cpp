// climate-probe: about twice a second, the DHT11's temperature and humidity
// in whole degrees Celsius and percent, printed when the frame's checksum
// matches.
#include "LIB_Config.h"

static void dht_task(void);

int main(void)
{
    system_init();

    while (1) {
        dht_task();
        delay_ms(500);
    }
}

static void dht_task(void)
{
    struct {
        uint8_t chTemper;
        uint8_t chHumidity;
    } tDHTValue;
    bool bStatus;

    // The read's microsecond timing holds only without interrupts
    SAFE_ATOM_CODE(bStatus = dht11_read_data(&tDHTValue.chTemper, &tDHTValue.chHumidity))

    if (bStatus) {
        printf("\r\nT:%d C      H:%d\r\n", static_cast<int>(tDHTValue.chTemper),
               static_cast<int>(tDHTValue.chHumidity));
    }
}
