// Flash interface of the STM32F401 (RM0368): the access control register
// with wait states, prefetch and the caches. Programming and option bytes
// are not modelled and stop the run when software tries them.
#pragma once

#include "models/register_block.h"
#include "vboard/board.h"
#include "vboard/chips.h"

namespace vboard {

class stm32f4_flash final : public register_block {
public:
    // Follows the block's "bus" clock (HCLK) to check the wait states.
    stm32f4_flash(board& b, const block_description& block);

    unsigned latency() const { return regs_.value(0) & 0xFu; }

private:
    void write_word(const reg_write& w) override;
    void check_timing();

    board& board_;
    std::string bus_clock_;
    bool too_fast_ = false;
};

}  // namespace vboard
