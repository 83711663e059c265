// Value change dumps of the board's pins: written while a board runs, read
// back for pictures. Timescale 1 ps, so the edges of a USART bit (8694.444 ns
// at 115016 baud) land where the model put them. A pin in contention (a
// strong high against a strong low) reads x until the fight ends.
#pragma once

#include "vboard/board.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// The pins a trace shows: those of every part on the board, in the order
// the parts were attached (the console's terminal first).
std::vector<std::string> trace_pins(const board& b);

class vcd_writer {
public:
    // Opens path and writes the header with every pin's level now as the
    // initial value. Throws std::runtime_error when the file cannot be written.
    vcd_writer(board& b, const std::string& path, const std::vector<std::string>& pins, std::string scope);
    vcd_writer(const vcd_writer&) = delete;
    vcd_writer& operator=(const vcd_writer&) = delete;
    // Finishes the file if finish() was not called.
    ~vcd_writer();

    // Writes the final timestamp (the board's time now) and closes the file.
    // Later changes are ignored. Throws std::runtime_error on a write error.
    void finish();

    const std::string& path() const { return path_; }
    // False once a write has failed (a full disk): the run can stop then.
    bool ok() const;

private:
    struct state;
    board& board_;
    std::string path_;
    std::shared_ptr<state> state_;  // shared with the pin observers, which outlive this
};

// A trace read back: 1-bit signals and real (analog) ones, and their changes.
struct vcd_signal {
    std::string name;   // the reference, with its scope: "level_probe.PA2_terminal_tx"
    std::string short_name;  // "PA2_terminal_tx"
    struct change {
        time_ps at;
        char value;  // '0', '1', 'x' or 'z'; 'r' for an analog value
        double volts = 0;
    };
    std::vector<change> changes;  // in time order; the first at the dump's start
    bool analog = false;          // a real variable: volts
};

struct vcd_trace {
    time_ps timescale_ps = 1;
    time_ps end = 0;  // the last timestamp
    std::vector<vcd_signal> signals;
    // by full or short name, or by its pin alone ("PA2")
    const vcd_signal* find(std::string_view name) const;
};

// Throws std::runtime_error "FILE:LINE: why" on text that is not a VCD.
vcd_trace read_vcd(const std::string& path);
vcd_trace parse_vcd(std::string_view text, const std::string& file = "trace");

}  // namespace vboard
