#include "parts/serial_terminal.h"

#include "models/uart_frame.h"
#include "parts/control_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vboard {

serial_terminal::serial_terminal(board& b, std::string from_board, std::string to_board)
    : part("terminal"), board_(b), rx_line_(b.pin_at(from_board)), tx_line_(b.pin_at(to_board))
{
    table().add("baud", "the terminal's line rate (8N1)", whole_type<std::uint32_t>{300, 4'000'000, "baud"},
                [this] { return baud_; }, [this](std::uint32_t v) { set_baud(v); });
    line_ = rx_line_.level();
    rx_line_.observe([this](bool level) { line_changed(level); });
    tx_line_.drive_external(std::string(name()), drive::high);  // the bridge idles its TX high
}

time_ps serial_terminal::bit_time(std::uint64_t halves) const
{
    return static_cast<time_ps>(static_cast<u128>(halves) * sec(1) / (2 * static_cast<u128>(frame_baud_)));
}

// ---- receiving ----

void serial_terminal::line_changed(bool level)
{
    if (level == line_)
        return;
    line_ = level;
    if (in_frame_)
        edges_.emplace_back(board_.now(), level);
    else if (!level)
        begin_frame(board_.now());
}

void serial_terminal::begin_frame(time_ps t0)
{
    in_frame_ = true;
    t0_ = t0;
    frame_baud_ = baud_;
    edges_.clear();
    // a start bit found late (inside the frame before) is checked at once
    frame_event_ = board_.sched().at(std::max(board_.now(), t0 + bit_time(1)), [this] { check_start(); }, name());
}

bool serial_terminal::level_at(time_ps t) const
{
    bool level = false;  // from the start edge on
    for (const auto& [when, l] : edges_) {
        if (when > t)
            break;
        level = l;
    }
    return level;
}

void serial_terminal::check_start()
{
    if (level_at(board_.now())) {
        in_frame_ = false;  // a glitch, not a start bit
        return;
    }
    frame_event_ = board_.sched().at(std::max(board_.now(), t0_ + bit_time(19)), [this] { end_frame(); }, name());
}

void serial_terminal::end_frame()
{
    in_frame_ = false;
    const auto frame = uart_format{}.decode([this](unsigned slot) { return level_at(t0_ + bit_time(2 * slot + 1)); });
    const auto byte = static_cast<std::uint8_t>(frame.data);
    const bool stop = frame.stop_ok;

    // The line's own bit time: every edge sits on a bit boundary of the
    // sender, so the latest edge inside the frame measures it best.
    const double expected = static_cast<double>(bit_time(2));
    std::optional<double> line_bit;
    for (const auto& [when, l] : edges_) {
        const double d = static_cast<double>(when - t0_);
        const double k = std::round(d / expected);
        if (k >= 1 && when <= board_.now())
            line_bit = d / k;
    }
    measured_.reset();
    if (line_bit)
        measured_ = static_cast<double>(sec(1)) / *line_bit;
    const bool rate_ok = line_bit && std::fabs(*line_bit / expected - 1.0) <= tolerance;
    const bool good = stop && rate_ok;
    if (good) {
        show(static_cast<char>(byte), true);
    } else {
        if (last_good_) {
            char text[160];
            if (!stop)
                std::snprintf(text, sizeof text, "terminal: framing error (stop bit low) at %u baud: shown as '%c'",
                              frame_baud_, garbage_mark);
            else
                std::snprintf(text, sizeof text,
                              "terminal: line runs at about %.0f baud, not %u within 2.5%%: shown as '%c'",
                              measured_.value_or(0.0), frame_baud_, garbage_mark);
            board_.warn("framing", text);
        }
        show(garbage_mark, false);
    }

    // An early start bit of the next frame (a fast sender) began inside this one.
    if (!line_ && !edges_.empty() && !edges_.back().second && edges_.back().first > t0_ + bit_time(17)) {
        const time_ps next = edges_.back().first;
        begin_frame(next);
    }
}

void serial_terminal::show(char c, bool good)
{
    last_good_ = good;
    shown_.push(c);
    if (!good)
        ++garbage_;
    board_.console_receive(static_cast<std::uint8_t>(c));
}

// ---- sending ----

void serial_terminal::send(std::string_view bytes)
{
    const std::size_t room = input_queue - std::min(outbox_.size(), input_queue);
    if (bytes.size() > room) {
        const std::size_t lost = bytes.size() - room;
        dropped_ += lost;
        // one wording for every drop, so repeats are counted, not each told
        board_.warn("terminal: input queue full (" + std::to_string(input_queue) +
                    " bytes): typed bytes dropped");
        bytes = bytes.substr(0, room);
    }
    for (char c : bytes)
        outbox_.push_back(static_cast<std::uint8_t>(c));
    if (!sending_)
        send_next();
}

void serial_terminal::send_next()
{
    if (outbox_.empty()) {
        sending_ = false;
        return;
    }
    sending_ = true;
    const std::uint8_t byte = outbox_.front();
    outbox_.pop_front();
    const time_ps t0 = board_.now();
    const std::uint32_t baud = baud_;
    auto at_bit = [t0, baud](unsigned i) {
        return t0 + static_cast<time_ps>(static_cast<u128>(i) * sec(1) / baud);
    };
    const std::string who(name());
    const uart_format f;  // 8N1
    const std::uint32_t bits = f.encode(byte);
    bool level = true;
    for (unsigned i = 0; i <= f.stop_slot(); ++i) {
        const bool next = f.level(bits, i);
        if (next == level)
            continue;
        level = next;
        if (i == 0)
            tx_line_.drive_external(who, drive::low);
        else
            board_.sched().at(
                at_bit(i), [this, who, next] { tx_line_.drive_external(who, next ? drive::high : drive::low); },
                name());
    }
    board_.sched().at(at_bit(10), [this] { send_next(); }, name());
}

}  // namespace vboard
