// A general-purpose timer of the STM32F3 as TIM2 (RM0365 "General-purpose
// timers"): the time base (32-bit counter on TIM2) with UIF, input capture of
// channels 1 and 2 from input TI2 (channel 2 direct, channel 1 indirect) on
// either edge, the capture and overcapture flags, and the slave-mode
// controller in reset mode on TI2FP2. That is what measuring a period and a
// high time takes. Output compare, the TI1 input, capture prescalers and
// filters, other slave modes and triggers, DMA and TRGO refuse to be set.
#pragma once

#include "models/clock_control.h"
#include "models/stm32_tim_base.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <string>

namespace vboard {

struct stm32_gp_timer_wiring {
    std::string name = "TIM2";
    std::uint32_t base = 0x40000000;
    unsigned irq = 28;
    unsigned counter_bits = 32;
    rcc_bus bus = rcc_bus::apb1;
    unsigned enable_bit = 0;
    std::string enable_name = "RCC_APB1ENR TIM2EN";
    std::uint64_t clock_tree::*kernel_clock = &clock_tree::tim_apb1;
    std::string ch2_pin = "PA1";  // TIM2_CH2
    std::uint8_t ch2_af = 1;
};

class stm32_gp_timer final : public peripheral {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_gp_timer(board& b, clock_control& rcc, stm32_gp_timer_wiring wiring = {});

    std::string_view name() const override { return wiring_.name; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    std::uint32_t base() const { return wiring_.base; }
    unsigned irq() const { return wiring_.irq; }
    stm32_tim_base& time_base() { return base_; }

private:
    struct capture {
        std::uint32_t ccr = 0;
        bool flag = false, overcapture = false;
    };
    void ti2_changed();
    // Channel ch (0 or 1) listens to TI2 and this edge is its active one.
    bool captures_on(unsigned ch, bool rising) const;
    void take(capture& c);
    bool slave_reset() const;
    void check_ccmr1(std::uint32_t next) const;
    void check_ccer(std::uint32_t next) const;
    void check_smcr(std::uint32_t next) const;
    void refresh();
    void on_update(stm32_tim_base::update_source source);
    void update_irq();
    void reset();
    [[noreturn]] void refuse(std::uint32_t offset, const std::string& why) const;

    board& board_;
    stm32_gp_timer_wiring wiring_;
    clock_gate gate_;
    register_file regs_;
    stm32_tim_base base_;
    pin& ch2_;
    bool ti2_ = false;
    bool uif_ = false, tif_ = false;
    capture cc_[2];
};

}  // namespace vboard
