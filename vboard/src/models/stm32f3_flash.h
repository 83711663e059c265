// Flash interface of the STM32F30x (RM0365): the access control register
// with wait states and prefetch. Programming and option bytes are not
// modelled and stop the run when software tries them.
#pragma once

#include "vboard/board.h"
#include "vboard/registers.h"

namespace vboard {

class stm32f3_flash final : public peripheral {
public:
    static constexpr std::uint32_t base = 0x40022000;
    static constexpr std::uint32_t size = 0x400;

    explicit stm32f3_flash(board& b);

    std::string_view name() const override { return "FLASH"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return read(offset, size); }  // no read actions
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    unsigned latency() const { return regs_.value(0) & 7u; }

private:
    void check_timing();

    board& board_;
    register_file regs_;
    bool too_fast_ = false;
};

}  // namespace vboard
