// The terminal on the far side of the board's USB-serial bridge: it listens
// to the board's TX line and decodes 8N1 frames at its own baud rate, and it
// types bytes onto the board's RX line. A frame whose bit time is more than
// 2.5 % off the terminal's own is shown as garbage, as a real terminal would.
#pragma once

#include "vboard/board.h"
#include "vboard/history.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

class serial_terminal final : public part {
public:
    static constexpr std::uint32_t default_baud = 115200;
    static constexpr double tolerance = 0.025;
    static constexpr char garbage_mark = '?';

    // from_board: the board's TX pin; to_board: its RX pin.
    explicit serial_terminal(board& b, std::string from_board = "PA2", std::string to_board = "PA3");

    std::string_view name() const override { return "terminal"; }
    // Named from the board's side: tx is the board's TX line the terminal
    // listens to, rx the board's RX line it types onto.
    std::vector<wire> wiring() const override { return {{"tx", rx_line_.name()}, {"rx", tx_line_.name()}}; }

    std::uint32_t baud() const { return baud_; }
    void set_baud(std::uint32_t baud) { baud_ = baud; }

    // Bytes as shown (the last megabyte or more), garbage frames as '?'.
    // Accepted bytes and the marks also go to board::console_receive.
    const std::string& shown() const { return shown_.text(); }
    std::size_t garbage_frames() const { return garbage_; }
    // The bit time of the last frame received, measured from its edges.
    std::optional<double> last_measured_baud() const { return measured_; }

    // Bytes waiting to go out; the line carries baud/10 a second, so a
    // flood beyond this is dropped, as a USB bridge's buffer drops it.
    static constexpr std::size_t input_queue = 4096;

    // Types bytes onto the board's RX line, 8N1 at the terminal's baud, in
    // order. Bytes beyond a full queue are dropped with a warning.
    void send(std::string_view bytes);
    bool sending() const { return sending_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    time_ps bit_time(std::uint64_t halves) const;  // half-bit multiples at the current baud
    void line_changed(bool level);
    void begin_frame(time_ps t0);
    void check_start();
    void end_frame();
    bool level_at(time_ps t) const;
    void show(char c, bool good);

    void send_next();

    board& board_;
    pin& rx_line_;  // what the board sends
    pin& tx_line_;  // what the terminal drives
    std::uint32_t baud_ = default_baud;

    bool line_ = true;
    bool in_frame_ = false;
    time_ps t0_ = 0;
    std::uint32_t frame_baud_ = default_baud;
    std::vector<std::pair<time_ps, bool>> edges_;
    std::optional<scheduler::event_id> frame_event_;
    byte_history shown_;
    std::size_t garbage_ = 0;
    bool last_good_ = true;
    std::optional<double> measured_;

    std::deque<std::uint8_t> outbox_;
    bool sending_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace vboard
