// A general-purpose timer of the STM32F3 as TIM2 (RM0365 "General-purpose
// timers"): the time base (32-bit counter on TIM2) with UIF, input capture of
// channels 1 and 2 from input TI2 (channel 2 direct, channel 1 indirect) on
// either edge, the capture and overcapture flags, and the slave-mode
// controller in reset mode on TI2FP2. That is what measuring a period and a
// high time takes. Output compare, the TI1 input, capture prescalers and
// filters, other slave modes and triggers, DMA and TRGO refuse to be set.
#pragma once

#include "models/register_block.h"
#include "models/stm32_tim_base.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <string>

namespace vboard {

// Where one general-purpose timer sits on its chip, from the chip's description.
struct stm32_gp_timer_wiring {
    std::string name;  // "TIM2"
    std::uint32_t base;
    unsigned irq;
    unsigned counter_bits;     // 32 on TIM2, 16 on the others
    std::string kernel_clock;  // a clock the RCC publishes
    std::string ch2_pin;       // the pin carrying CH2, and its alternate function
    std::uint8_t ch2_af;
};

class stm32_gp_timer final : public register_block {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_gp_timer(board& b, clock_gate gate, stm32_gp_timer_wiring wiring);

    std::uint32_t base() const { return wiring_.base; }
    unsigned irq() const { return wiring_.irq; }
    stm32_tim_base& time_base() { return base_; }

private:
    void ti2_changed();
    // Channel ch (0 or 1) listens to TI2 and this edge is its active one.
    bool captures_on(unsigned ch, bool rising) const;
    void take(unsigned ch);
    bool slave_reset() const;
    void check_ccmr1(std::uint32_t next) const;
    void check_ccer(std::uint32_t next) const;
    void check_smcr(std::uint32_t next) const;
    void refresh() override;
    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    void on_update(stm32_tim_base::update_source source);
    void update_irq();
    void reset();
    [[noreturn]] void refuse(std::uint32_t offset, const std::string& why) const;

    board& board_;
    stm32_gp_timer_wiring wiring_;
    stm32_tim_base base_;
    pin& ch2_;
    bool ti2_ = false;
};

}  // namespace vboard
