// A board with the STM32F302R8 models on the bus at their addresses, for
// register-level tests: write registers, move virtual time, look at flags,
// pins and clocks.
#pragma once

#include "models/cortex_m.h"
#include "models/stm32_basic_timer.h"
#include "models/stm32_gpio.h"
#include "models/stm32_usart_v2.h"
#include "models/stm32f3_adc.h"
#include "models/stm32f3_flash.h"
#include "models/stm32f3_rcc.h"
#include "vboard/board.h"
#include "vboard/chips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vboard::test {

// Addresses from the reference manual, kept apart from the chip description's.
namespace addr {
inline constexpr std::uint32_t rcc = 0x40021000, flash = 0x40022000, gpioa = 0x48000000, gpiob = 0x48000400,
                               gpioc = 0x48000800, usart2 = 0x40004400, adc1 = 0x50000000, adc12 = 0x50000300,
                               systick = 0xE000E010, nvic = 0xE000E100, scb = 0xE000ED00, stir = 0xE000EF00;
inline constexpr std::uint32_t rcc_cr = rcc + 0x00, rcc_cfgr = rcc + 0x04, rcc_cir = rcc + 0x08,
                               rcc_ahbenr = rcc + 0x14, rcc_apb1enr = rcc + 0x1C, rcc_cfgr2 = rcc + 0x2C,
                               rcc_cfgr3 = rcc + 0x30;
}  // namespace addr

// The board the chip builder makes, with its models at hand by name.
struct f302_board {
    explicit f302_board(board_options options = {})
        : b("stm32f302r8", options), built((build_chip(b), true)),
          rcc(b.block<stm32f3_rcc>("RCC")),
          flash(b.block<stm32f3_flash>("FLASH")),
          nvic(b.block<cortex_nvic>("NVIC")),
          scb(b.block<cortex_scb>("SCB")),
          systick(b.block<cortex_systick>("SysTick")),
          stir(b.block<cortex_stir>("STIR")),
          gpioa(b.block<stm32_gpio>("GPIOA")),
          gpiob(b.block<stm32_gpio>("GPIOB")),
          gpioc(b.block<stm32_gpio>("GPIOC")),
          tim6(b.block<stm32_basic_timer>("TIM6")),
          usart2(b.block<stm32_usart_v2>("USART2")),
          adc(b.block<stm32f3_adc>("ADC1"))
    {
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }

    std::uint32_t rd(std::uint32_t a, unsigned size = 4) { return b.bus().read(a, size); }
    void wr(std::uint32_t a, std::uint32_t v, unsigned size = 4) { b.bus().write(a, v, size); }
    void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
    void clear(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) & ~bits); }
    void run(time_ps dt) { b.sched().advance_to(b.now() + dt); }

    // Polls like a core would: one read every `every`, until pred or the limit.
    template <typename Pred>
    bool poll(Pred pred, time_ps limit, time_ps every = ns(100))
    {
        const time_ps end = b.now() + limit;
        while (b.now() < end) {
            if (pred())
                return true;
            run(every);
        }
        return pred();
    }

    // The clock set-up the board layer performs, from reset state to the PLL.
    // Returns how many times CR was read while waiting for HSERDY.
    unsigned clock_setup_72mhz(time_ps per_poll = ns(500))
    {
        set(addr::scb + 0x88, 0x00F00000);
        set(addr::rcc_cr, 1u << 0);
        wr(addr::rcc_cfgr, rd(addr::rcc_cfgr) & 0xF87FC00Cu);
        wr(addr::rcc_cr, rd(addr::rcc_cr) & 0xFEF6FFFFu);
        clear(addr::rcc_cr, 1u << 18);
        clear(addr::rcc_cfgr, 0x007F0000u);
        clear(addr::rcc_cfgr2, 0xFu);
        wr(addr::rcc_cfgr3, rd(addr::rcc_cfgr3) & 0xFF00FCCCu);
        wr(addr::rcc_cir, 0);
        set(addr::rcc_cr, 1u << 16);
        unsigned polls = 0;
        bool ready = false;
        do {
            ready = rd(addr::rcc_cr) & (1u << 17);
            ++polls;
            run(per_poll);
        } while (!ready && polls != 0x5000);
        if (rd(addr::rcc_cr) & (1u << 17)) {
            clear(addr::rcc_cfgr, 0x003F0000u);
            set(addr::rcc_cfgr, 0x001D0000u);
        }
        wr(addr::flash, 0x12);
        set(addr::rcc_cfgr, 0x00000400u);  // PPRE1 /2
        set(addr::rcc_cr, 1u << 24);
        EXPECT_TRUE(poll([&] { return rd(addr::rcc_cr) & (1u << 25); }, ms(1)));
        clear(addr::rcc_cfgr, 3u);
        set(addr::rcc_cfgr, 2u);
        EXPECT_TRUE(poll([&] { return (rd(addr::rcc_cfgr) & 0xCu) == 0x8u; }, us(10)));
        return polls;
    }

    board b;
    bool built;
    stm32f3_rcc& rcc;
    stm32f3_flash& flash;
    cortex_nvic& nvic;
    cortex_scb& scb;
    cortex_systick& systick;
    cortex_stir& stir;
    stm32_gpio& gpioa;
    stm32_gpio& gpiob;
    stm32_gpio& gpioc;
    stm32_basic_timer& tim6;
    stm32_usart_v2& usart2;
    stm32f3_adc& adc;
    std::vector<std::string> warnings;
};

}  // namespace vboard::test
