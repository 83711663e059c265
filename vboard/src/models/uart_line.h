// The line side of a USART, the same on every STM32 USART IP: the shift
// register that toggles TX bit by bit, and the receiver that finds a start
// bit on RX and samples each slot at its middle. The owner's registers give
// the frame format and the bit timing, asked afresh at each frame; the line
// tells the owner when a frame has left, arrived, or the line went idle.
#pragma once

#include "models/uart_frame.h"
#include "vboard/board.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vboard {

class uart_line {
public:
    // What the owner's registers say right now.
    struct timing {
        std::function<uart_format()> format;
        // Time of half-bit h after t0 at the current rate.
        std::function<time_ps(time_ps t0, std::uint64_t h)> half_bit_time;
        std::function<bool()> rate_valid;
    };
    struct events {
        std::function<void(bool idle_frame)> sent;        // a frame's stop bit has ended
        std::function<void(uart_format::decoded)> received;  // a frame's stop bit was sampled
        std::function<void()> idle;                       // a frame time of idle line after the last stop bit
    };
    struct wiring {
        pin& tx;
        std::uint8_t tx_af;
        pin& rx;
        std::uint8_t rx_af;
    };

    uart_line(board& b, wiring w, timing t, events e);
    uart_line(const uart_line&) = delete;
    uart_line& operator=(const uart_line&) = delete;

    // Starts a frame now: a data frame, or an idle frame (a frame time of 1s).
    void send(bool idle_frame, std::uint16_t data);
    bool shifting() const { return shifting_; }

    // The receiver follows RX only while listening (UE and RE set).
    void listen(bool on);
    bool receiving() const { return rx_busy_; }

    // The next time the line changes what the owner's status shows: the end
    // of the frame going out, the next receiver step, IDLE; never if none.
    time_ps next_change() const;

    // Everything stops at once; TX goes high.
    void abort();

private:
    void set_tx(bool level) { w_.tx.set_af_output(w_.tx_af, level); }
    void rx_edge(bool level);
    void rx_start(time_ps t0);
    void rx_check_start();
    void rx_finish();
    bool rx_level_at(time_ps t) const;

    board& board_;
    wiring w_;
    timing t_;
    events e_;

    bool shifting_ = false;
    time_ps tx_end_ = never;
    std::vector<scheduler::event_id> tx_events_;

    bool listening_ = false;
    bool rx_busy_ = false;
    time_ps rx_t0_ = 0;
    time_ps rx_next_ = never;
    timed_event rx_event_;
    timed_event idle_event_;
    std::vector<std::pair<time_ps, bool>> rx_edges_;
    bool rx_line_ = true;
};

}  // namespace vboard
