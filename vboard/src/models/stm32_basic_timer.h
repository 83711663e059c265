// The basic timers TIM6 and TIM7 of the STM32F3 (RM0365 "Basic timers"):
// the time base with UIF, UIE, URS, UDIS, OPM, ARPE and UIFREMAP. The update
// interrupt line follows UIF AND UIE. TRGO (CR2.MMS) and DMA (DIER.UDE) have
// nothing to drive on this board and refuse to be set.
#pragma once

#include "models/register_block.h"
#include "models/stm32_tim_base.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vboard {

// Where one basic timer sits on its chip, from the chip's description.
struct stm32_basic_timer_wiring {
    std::string name;  // "TIM6"
    std::uint32_t base;
    unsigned irq;               // the update interrupt
    std::string kernel_clock;   // a clock the RCC publishes
};

class stm32_basic_timer final : public register_block {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_basic_timer(board& b, clock_gate gate, stm32_basic_timer_wiring wiring);

    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    std::uint32_t base() const { return wiring_.base; }
    unsigned irq() const { return wiring_.irq; }
    bool update_flag() const { return regs_.value(0x10) & 1u; }  // SR UIF
    stm32_tim_base& time_base() { return base_; }

private:
    // The registers whose value time or the time base changes, brought up to date.
    void refresh() override;
    void write_word(const reg_write& w) override;
    void on_update(stm32_tim_base::update_source source);
    void update_irq();
    void reset();

    board& board_;
    stm32_basic_timer_wiring wiring_;
    stm32_tim_base base_;
};

}  // namespace vboard
