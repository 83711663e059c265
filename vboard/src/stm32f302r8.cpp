// The STM32F302R8: its peripheral models at their addresses.
#include "models/cortex_m.h"
#include "models/stm32_basic_timer.h"
#include "models/stm32_gp_timer.h"
#include "models/stm32_gpio.h"
#include "models/stm32_usart.h"
#include "models/stm32f3_adc.h"
#include "models/stm32f3_flash.h"
#include "models/stm32f3_rcc.h"
#include "vboard/chips.h"

namespace vboard {

void build_stm32f302r8(board& b)
{
    auto& nvic = b.add_model<cortex_nvic>(b);
    b.bus().map(cortex_nvic::base, cortex_nvic::size, nvic);
    auto& scb = b.add_model<cortex_scb>(b, nvic);
    b.bus().map(cortex_scb::base, cortex_scb::size, scb);
    auto& systick = b.add_model<cortex_systick>(b, nvic);
    b.bus().map(cortex_systick::base, cortex_systick::size, systick);
    auto& stir = b.add_model<cortex_stir>(nvic);
    b.bus().map(cortex_stir::base, cortex_stir::size, stir);

    auto& rcc = b.add_model<stm32f3_rcc>(b);
    b.bus().map(stm32f3_rcc::base, stm32f3_rcc::size, rcc);
    auto& flash = b.add_model<stm32f3_flash>(b);
    b.bus().map(stm32f3_flash::base, stm32f3_flash::size, flash);

    for (char port : {'A', 'B', 'C'}) {
        const stm32_gpio_port p = stm32_gpio::f3_port(port);
        b.bus().map(p.base, stm32_gpio::size, b.add_model<stm32_gpio>(b, rcc, p));
    }

    auto& tim2 = b.add_model<stm32_gp_timer>(b, rcc);
    b.bus().map(tim2.base(), stm32_gp_timer::size, tim2);

    auto& tim6 = b.add_model<stm32_basic_timer>(b, rcc);
    b.bus().map(tim6.base(), stm32_basic_timer::size, tim6);

    auto& usart2 = b.add_model<stm32_usart>(b, rcc);
    b.bus().map(usart2.base(), stm32_usart::size, usart2);

    auto& adc = b.add_model<stm32f3_adc>(b, rcc);
    b.bus().map(stm32f3_adc::base, stm32f3_adc::size, adc);
    b.bus().map(stm32f3_adc::common_base, stm32f3_adc::common_size, adc.common());
}

}  // namespace vboard
