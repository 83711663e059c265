// The USART of the STM32F0/F3 (the "v2" IP, RM0365 "USART registers"):
// asynchronous mode with 8 or 9 bit frames, parity, stop bits, oversampling
// by 16 or 8. The transmitter toggles its TX pin bit by bit at the real baud
// rate; the receiver samples its RX pin at bit centres.
#pragma once

#include "models/clock_control.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct stm32_usart_wiring {
    std::string name = "USART2";
    std::uint32_t base = 0x40004400;
    unsigned irq = 38;  // USART2 global interrupt (EXTI line 26) on the STM32F302
    std::string tx_pin = "PA2", rx_pin = "PA3";
    std::uint8_t af = 7;
    rcc_bus bus = rcc_bus::apb1;
    unsigned enable_bit = 17;
    std::string enable_name = "RCC_APB1ENR USART2EN";
    std::uint64_t clock_tree::*kernel_clock = &clock_tree::usart2;
};

class stm32_usart final : public peripheral {
public:
    static constexpr std::uint32_t size = 0x400;

    stm32_usart(board& b, clock_control& rcc, stm32_usart_wiring wiring = {});

    std::string_view name() const override { return wiring_.name; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return load(offset, size, true); }
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return load(offset, size, false); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    std::uint32_t base() const { return wiring_.base; }
    // Line rate from BRR and the kernel clock right now; 0 when it cannot run.
    double baud() const;

private:
    std::uint32_t load(std::uint32_t offset, unsigned size, bool actions);
    struct frame_format {
        unsigned data_bits;   // bits after the start bit, parity included: 8 or 9
        bool parity, odd;
        unsigned stop_halves; // stop length in half bits: 1, 2, 3 or 4
        unsigned halves() const { return 2 * (1 + data_bits) + stop_halves; }
    };
    frame_format format() const;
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
    stm32_usart_wiring wiring_;
    clock_gate gate_;
    register_file regs_;
    pin& tx_;
    pin& rx_;

    // ISR flags
    bool txe_ = true, tc_ = true, rxne_ = false, ore_ = false, fe_ = false, pe_ = false, nf_ = false,
         idle_ = false;
    std::uint16_t tdr_ = 0, rdr_ = 0;

    // Transmitter state
    bool shifting_ = false;
    time_ps tx_end_ = never;
    std::vector<scheduler::event_id> tx_events_;

    // Receiver state
    enum class rx_state { idle, start, data } rx_state_ = rx_state::idle;
    time_ps rx_t0_ = 0;
    time_ps rx_next_ = never;  // next receiver event that changes ISR
    std::optional<scheduler::event_id> rx_event_, idle_event_;
    time_ps idle_at_ = never;
    std::vector<std::pair<time_ps, bool>> rx_edges_;
    bool rx_line_ = true;
    bool warned_rate_ = false;
};

}  // namespace vboard
