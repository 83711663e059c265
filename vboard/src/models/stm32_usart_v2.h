// The USART of the STM32F0/F3 (the "v2" IP, RM0365 "USART registers"):
// asynchronous mode with 8 or 9 bit frames, parity, stop bits, oversampling
// by 16 or 8. The transmitter toggles its TX pin bit by bit at the real baud
// rate; the receiver samples its RX pin at bit centres.
#pragma once

#include "models/register_block.h"
#include "models/uart_frame.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// Where one USART sits on its chip, from the chip's description.
struct stm32_usart_v2_wiring {
    std::string name;  // "USART2"
    std::uint32_t base;
    unsigned irq;
    std::string tx_pin, rx_pin;
    std::uint8_t tx_af, rx_af;
    std::string kernel_clock;  // a clock the RCC publishes
};

class stm32_usart_v2 final : public register_block {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_usart_v2(board& b, clock_gate gate, stm32_usart_v2_wiring wiring);

    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    std::uint32_t base() const { return wiring_.base; }
    // Line rate from BRR and the kernel clock right now; 0 when it cannot run.
    double baud() const;

private:
    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    uart_format format() const;  // 8 or 9 bits, parity, stop bits from CR1 and CR2
    // Time of half-bit h after t0 at the current rate.
    time_ps half_bit_time(time_ps t0, std::uint64_t h) const;
    bool rate_valid() const;
    std::uint32_t isr() const;
    void update_irq();
    void reset();
    void abort_all();

    // Transmitter
    void enable_transmitter();
    void try_load();
    void start_frame(bool idle, std::uint16_t data);
    void set_tx(bool level);

    // Receiver
    void rx_edge(bool level);
    void rx_start(time_ps t0);
    void rx_check_start();
    void rx_finish();
    bool rx_level_at(time_ps t) const;

    board& board_;
    stm32_usart_v2_wiring wiring_;
    pin& tx_;
    pin& rx_;

    // The status flags live in ISR; ICR, RQR, RDR and TDR clear them.
    bool flag(std::uint32_t f) const { return (regs_.value(0x1C) & f) != 0; }
    void raise(std::uint32_t f) { regs_.value(0x1C) |= f; }
    void clear(std::uint32_t f) { regs_.value(0x1C) &= ~f; }
    std::uint16_t tdr_ = 0, rdr_ = 0;

    // Transmitter state
    bool shifting_ = false;
    time_ps tx_end_ = never;
    std::vector<scheduler::event_id> tx_events_;  // the edges of the frame on the line

    // Receiver state
    enum class rx_state { idle, start, data } rx_state_ = rx_state::idle;
    time_ps rx_t0_ = 0;
    time_ps rx_next_ = never;  // next receiver event that changes ISR
    timed_event rx_event_;    // the next sample of the frame coming in
    timed_event idle_event_;  // IDLE, a frame time after the last stop bit
    std::vector<std::pair<time_ps, bool>> rx_edges_;
    bool rx_line_ = true;
    bool warned_rate_ = false;
};

}  // namespace vboard
