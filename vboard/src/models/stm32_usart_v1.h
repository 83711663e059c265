// The older USART IP of the STM32F4 (RM0368 "USART registers"): status flags
// in SR, one DR for both directions, asynchronous mode with 8 or 9 bit
// frames, parity, stop bits, oversampling by 16 or 8. TC clears on a read of
// SR followed by a write of DR, RXNE on a read of DR, and the error flags
// and IDLE on a read of SR followed by a read of DR. The line itself is the
// shared uart_line.
#pragma once

#include "models/register_block.h"
#include "models/stm32_usart_v2.h"
#include "models/uart_frame.h"
#include "models/uart_line.h"
#include "vboard/board.h"

#include <cstdint>
#include <optional>

namespace vboard {

// Wired to its chip as the v2 IP is.
using stm32_usart_v1_wiring = stm32_usart_v2_wiring;

class stm32_usart_v1 final : public register_block {
public:
    stm32_usart_v1(board& b, clock_gate gate, stm32_usart_v1_wiring wiring);

    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    // Line rate from BRR and the kernel clock right now; 0 when it cannot run.
    double baud() const;

private:
    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    uart_format format() const;
    time_ps half_bit_time(time_ps t0, std::uint64_t h) const;
    void update_irq();
    void reset();
    void stop();
    void try_load();
    void sent(bool idle_frame);
    void received(const uart_format::decoded& frame);

    bool flag(std::uint32_t f) const { return (regs_.value(0x00) & f) != 0; }
    void raise(std::uint32_t f) { regs_.value(0x00) |= f; }
    void clear(std::uint32_t f) { regs_.value(0x00) &= ~f; }

    board& board_;
    stm32_usart_v1_wiring wiring_;
    uart_line line_;
    std::uint16_t tdr_ = 0, rdr_ = 0;
    // Flags seen set by the last SR read: the first half of their clear sequence.
    std::uint32_t sr_seen_ = 0;
    bool warned_rate_ = false;
};

}  // namespace vboard
