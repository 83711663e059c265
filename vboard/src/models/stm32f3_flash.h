// Flash interface of the STM32F30x (RM0365) and STM32F0x0 (RM0360): the
// access control register with wait states and prefetch. The block's params
// give the F0's differences: "max_latency" 1 (2 on the F3) and "half_cycle" 0
// (no HLFCYA). Programming and option bytes are not
// modelled and stop the run when software tries them.
#pragma once

#include "models/register_block.h"
#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/registers.h"

namespace vboard {

class stm32f3_flash final : public register_block {
public:
    // Follows the block's "bus" clock (HCLK) to check the wait states.
    stm32f3_flash(board& b, const block_description& block);

    unsigned latency() const { return regs_.value(0) & 7u; }

private:
    void write_word(const reg_write& w) override;
    void check_timing();

    board& board_;
    std::string bus_clock_;
    std::uint32_t max_latency_;
    bool too_fast_ = false;
};

}  // namespace vboard
