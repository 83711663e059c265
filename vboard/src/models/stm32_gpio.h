// A GPIO port of the STM32F0/F3 kind (RM0365 "GPIO registers"): modes,
// output type, speed, pulls, alternate functions, lock, and the pins they
// drive on the board ("PA0".."PA15").
#pragma once

#include "models/clock_control.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>

namespace vboard {

struct stm32_gpio_port {
    char letter;              // 'A'
    std::uint32_t base;       // 0x48000000
    std::uint32_t moder_reset, ospeedr_reset, pupdr_reset;
    unsigned enable_bit;      // RCC_AHBENR IOPxEN
};

class stm32_gpio final : public peripheral {
public:
    static constexpr std::uint32_t size = 0x400;

    // Ports A, B, C of the STM32F302x8, with their reset values (debug pins
    // PA13-PA15, PB3, PB4 start in their alternate functions).
    static stm32_gpio_port f3_port(char letter);

    stm32_gpio(board& b, clock_control& rcc, const stm32_gpio_port& port);

    std::string_view name() const override { return name_; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return load(offset, size, true); }
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return load(offset, size, false); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    std::uint32_t base() const { return port_.base; }
    pin& line(unsigned n) { return *pins_[n]; }

private:
    std::uint32_t load(std::uint32_t offset, unsigned size, bool actions);
    void reset();
    void apply(std::uint32_t changed_pins);
    void write_odr(std::uint32_t odr);
    void write_lckr(std::uint32_t value);
    std::uint32_t idr() const;

    board& board_;
    stm32_gpio_port port_;
    std::string name_;
    clock_gate gate_;
    register_file regs_;
    std::array<pin*, 16> pins_{};
    unsigned lock_step_ = 0;
    std::uint32_t lock_key_ = 0;
    bool locked_ = false;
    bool warned_lock_ = false;
};

}  // namespace vboard
