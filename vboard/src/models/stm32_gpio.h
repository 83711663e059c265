// A GPIO port of the STM32F0/F3/F4 kind (RM0365 "GPIO registers"): modes,
// output type, speed, pulls, alternate functions, lock, and the pins they
// drive on the board ("PA0".."PA15").
#pragma once

#include "models/register_block.h"
#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>

namespace vboard {

class stm32_gpio final : public register_block {
public:
    static constexpr std::uint32_t size = 0x400;

    // The port letter is the last of the block's name ("GPIOA"); the reset
    // values of MODER, OSPEEDR and PUPDR where debug pins start in their
    // alternate functions come from the block.
    stm32_gpio(board& b, clock_gate gate, const block_description& block);


    pin& line(unsigned n) { return *pins_[n]; }

private:
    void reset();
    void apply(std::uint32_t changed_pins);
    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    void write_odr(std::uint32_t odr);
    void write_lckr(std::uint32_t value);
    std::uint32_t idr() const;

    board& board_;
    std::array<pin*, 16> pins_{};
    unsigned lock_step_ = 0;
    std::uint32_t lock_key_ = 0;
    bool locked_ = false;
    bool warned_lock_ = false;
};

}  // namespace vboard
