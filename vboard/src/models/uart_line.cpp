#include "models/uart_line.h"

#include <algorithm>
#include <optional>

namespace vboard {

uart_line::uart_line(board& b, wiring w, timing t, events e)
    : board_(b), w_(w), t_(std::move(t)), e_(std::move(e)), rx_event_(b.sched()), idle_event_(b.sched())
{
    set_tx(true);
    w_.rx.observe([this](bool) { rx_edge(w_.rx.af_input(w_.rx_af, true)); });
}

time_ps uart_line::next_change() const
{
    return std::min({shifting_ ? tx_end_ : never, rx_next_, idle_event_.when()});
}

// ---- transmitter ----

void uart_line::send(bool idle_frame, std::uint16_t data)
{
    const uart_format f = t_.format();
    const time_ps t0 = board_.now();
    shifting_ = true;
    tx_events_.clear();
    if (!idle_frame) {
        const std::uint32_t bits = f.encode(data);
        bool level = true;
        for (unsigned i = 0; i <= f.stop_slot(); ++i) {
            const bool next = f.level(bits, i);
            if (next == level)
                continue;
            level = next;
            if (i == 0)
                set_tx(false);
            else
                tx_events_.push_back(board_.sched().at(t_.half_bit_time(t0, 2 * i), [this, next] { set_tx(next); }));
        }
    }
    tx_end_ = t_.half_bit_time(t0, f.halves());
    tx_events_.push_back(board_.sched().at(tx_end_, [this, idle_frame] {
        shifting_ = false;
        tx_end_ = never;
        tx_events_.clear();
        e_.sent(idle_frame);
    }));
}

// ---- receiver ----

void uart_line::listen(bool on)
{
    if (on && !listening_)
        rx_line_ = w_.rx.af_input(w_.rx_af, true);
    if (!on && listening_) {
        rx_event_.cancel();
        rx_busy_ = false;
        rx_next_ = never;
        rx_edges_.clear();
    }
    listening_ = on;
}

bool uart_line::rx_level_at(time_ps t) const
{
    bool level = true;
    for (const auto& [when, l] : rx_edges_) {
        if (when > t)
            break;
        level = l;
    }
    return level;
}

void uart_line::rx_edge(bool level)
{
    if (!listening_ || level == rx_line_)
        return;
    rx_line_ = level;
    if (rx_busy_)
        rx_edges_.emplace_back(board_.now(), level);
    else if (!level)
        rx_start(board_.now());
}

void uart_line::rx_start(time_ps t0)
{
    idle_event_.cancel();
    rx_t0_ = t0;
    rx_edges_.assign(1, {t0, false});
    if (!t_.rate_valid())
        return;
    rx_busy_ = true;
    rx_next_ = t_.half_bit_time(t0, 1);
    rx_event_.arm(rx_next_, [this] { rx_check_start(); });
}

void uart_line::rx_check_start()
{
    if (rx_level_at(board_.now())) {
        // Back high before mid-bit: a glitch, not a start bit.
        rx_busy_ = false;
        rx_next_ = never;
        rx_edges_.clear();
        return;
    }
    rx_next_ = t_.half_bit_time(rx_t0_, 2 * (1 + t_.format().data_bits) + 1);
    rx_event_.arm(rx_next_, [this] { rx_finish(); });
}

void uart_line::rx_finish()
{
    const uart_format f = t_.format();
    // Each slot sampled at its middle; the stop bit's middle is now.
    const auto frame = f.decode([&](unsigned slot) { return rx_level_at(t_.half_bit_time(rx_t0_, 2 * slot + 1)); });

    // A falling edge during the stop bit is the next start bit.
    std::optional<time_ps> next_start;
    if (!rx_line_ && rx_edges_.size() > 1 && !rx_edges_.back().second && rx_edges_.back().first > rx_t0_)
        next_start = rx_edges_.back().first;
    rx_busy_ = false;
    rx_next_ = never;
    rx_edges_.clear();
    if (next_start) {
        rx_start(*next_start);
    } else {
        // IDLE rises after a whole frame time of idle line.
        idle_event_.arm(t_.half_bit_time(board_.now(), f.halves()), [this] {
            if (!rx_busy_ && rx_line_)
                e_.idle();
        });
    }
    e_.received(frame);
}

void uart_line::abort()
{
    for (auto id : tx_events_)
        board_.sched().cancel(id);
    tx_events_.clear();
    shifting_ = false;
    tx_end_ = never;
    rx_event_.cancel();
    idle_event_.cancel();
    rx_busy_ = false;
    rx_next_ = never;
    rx_edges_.clear();
    set_tx(true);
}

}  // namespace vboard
