// Busy-wait delays timed by SysTick at HCLK/8.
#include "LIB_Config.h"
#include "delay.h"

// SysTick counts per microsecond and per millisecond
static uint8_t s_chFacMicro = 0;
static uint16_t s_hwFacMill = 0;

// The reload register holds 24 bits
static constexpr uint32_t s_wReloadMax = SysTick_LOAD_RELOAD_Msk;

void delay_init(uint32_t wSystemCoreClock)
{
    SysTick_CLKSourceConfig(SysTick_CLKSource_HCLK_Div8);
    s_chFacMicro = static_cast<uint8_t>(wSystemCoreClock / 8000000U);
    s_hwFacMill = static_cast<uint16_t>(s_chFacMicro * 1000U);
}

// One run of the counter from wLoad (1 to 0xFFFFFF) down to 0. False when
// something stopped SysTick before the count flag rose.
static bool systick_wait(uint32_t wLoad)
{
    uint32_t wTemp;

    SysTick->LOAD = wLoad;
    SysTick->VAL = 0x00;
    SysTick->CTRL |= SysTick_CTRL_ENABLE_Msk;
    do {
        // Reading CTRL also clears COUNTFLAG; act on this read only
        wTemp = SysTick->CTRL;
    } while ((wTemp & SysTick_CTRL_ENABLE_Msk) && !(wTemp & SysTick_CTRL_COUNTFLAG_Msk));
    SysTick->CTRL &= ~SysTick_CTRL_ENABLE_Msk;
    SysTick->VAL = 0x00;

    return (wTemp & SysTick_CTRL_COUNTFLAG_Msk) != 0U;
}

// A reload of 0 would never raise the count flag, so a wait of 0 counts
// returns at once; a wait longer than the 24-bit reload runs in pieces.
// dwCounts has 64 bits despite its prefix (the prefixes stop at 32), so a
// 32-bit wait times its factor cannot wrap.
static void systick_delay(uint64_t dwCounts)
{
    while (dwCounts > 0U) {
        const uint32_t wLoad = dwCounts > s_wReloadMax ? s_wReloadMax : static_cast<uint32_t>(dwCounts);
        if (!systick_wait(wLoad)) {
            return;
        }
        dwCounts -= wLoad;
    }
}

void delay_us(uint32_t wMicro)
{
    systick_delay(static_cast<uint64_t>(wMicro) * s_chFacMicro);
}

void delay_ms(uint16_t hwMill)
{
    systick_delay(static_cast<uint64_t>(hwMill) * s_hwFacMill);
}
