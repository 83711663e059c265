// Bytes typed at the console: into the board's receive line (USART2 RX, PA3)
// through the terminal on the board, at the line's baud rate.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <string_view>

namespace vboard {

// Queues the bytes on the terminal's transmit side; they reach the pin one
// frame after another as the board runs. Throws std::invalid_argument when
// the board has no terminal.
void send_to_board(board& b, std::string_view bytes);

// Typed bytes the terminal dropped so far because its queue was full.
std::uint64_t typed_bytes_dropped(board& b);

// Whether the board listens on the terminal's line yet: its receive pin is
// switched to an alternate function (the USART has it). False without a terminal.
bool board_listening(const board& b);

// Whether the terminal still has typed bytes going out on the line.
bool still_typing(const board& b);

}  // namespace vboard
