// A waveform picture of a window of a trace, as SVG.
#pragma once

#include "trace/vcd.h"

#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct uart_label {
    std::string pin;          // a signal carrying 8N1 frames, idle high
    std::uint32_t baud = 115200;
};

struct svg_options {
    std::optional<time_ps> from, to;  // the window; default the whole trace
    std::vector<std::string> pins;    // rows, in order; default every signal
    std::vector<uart_label> uart;     // rows to annotate with the bytes they carry
    int width = 1000;                 // pixels
    std::string title;
};

// Throws std::invalid_argument for an empty window or a pin the trace lacks.
std::string render_svg(const vcd_trace& trace, const svg_options& options);

// The bytes of 8N1 frames on a signal: start, data LSB first, stop; a frame
// whose stop bit is low is dropped. Sampled at mid-bit.
struct uart_byte {
    time_ps start, end;
    std::uint8_t value;
};
std::vector<uart_byte> decode_uart(const vcd_signal& s, std::uint32_t baud, time_ps end_of_trace);

}  // namespace vboard
