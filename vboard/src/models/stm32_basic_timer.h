// The basic timers TIM6 and TIM7 of the STM32F3 (RM0365 "Basic timers"):
// the time base with UIF, UIE, URS, UDIS, OPM, ARPE and UIFREMAP. The update
// interrupt line follows UIF AND UIE. TRGO (CR2.MMS) and DMA (DIER.UDE) have
// nothing to drive on this board and refuse to be set.
#pragma once

#include "models/clock_control.h"
#include "models/stm32_tim_base.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vboard {

struct stm32_basic_timer_wiring {
    std::string name = "TIM6";
    std::uint32_t base = 0x40001000;
    unsigned irq = 54;  // TIM6_DAC: TIM6 update and DAC underrun share it
    rcc_bus bus = rcc_bus::apb1;
    unsigned enable_bit = 4;
    std::string enable_name = "RCC_APB1ENR TIM6EN";
    std::uint64_t clock_tree::*kernel_clock = &clock_tree::tim_apb1;
};

class stm32_basic_timer final : public peripheral {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_basic_timer(board& b, clock_control& rcc, stm32_basic_timer_wiring wiring = {});

    std::string_view name() const override { return wiring_.name; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return load(offset, size, true); }
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return load(offset, size, false); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    std::uint32_t base() const { return wiring_.base; }
    unsigned irq() const { return wiring_.irq; }
    bool update_flag() const { return uif_; }
    stm32_tim_base& time_base() { return base_; }

private:
    std::uint32_t load(std::uint32_t offset, unsigned size, bool actions);
    // The registers whose value time or the time base changes, brought up to date.
    void refresh();
    void on_update(stm32_tim_base::update_source source);
    void update_irq();
    void reset();

    board& board_;
    stm32_basic_timer_wiring wiring_;
    clock_gate gate_;
    register_file regs_;
    stm32_tim_base base_;
    bool uif_ = false;
};

}  // namespace vboard
