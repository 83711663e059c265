// What the user types or pipes into `vboard run`, for the board's receive
// line. On a terminal (stdin and stdout both one, in the foreground) it is
// put in raw mode so each key goes at once, unechoed, Enter as CR, as a
// serial terminal program would send it; Ctrl-C still raises SIGINT. The
// terminal's settings come back when this goes, whichever way the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <termios.h>

namespace vboard {

class stdin_input {
public:
    enum class source : unsigned char {
        closed,    // nothing to read (at its end, or /dev/null)
        terminal,  // typed: byte by byte, in raw mode
        stream,    // a pipe or a file
    };

    // first_wait_ms: how long a pipe's writer gets to put its first bytes
    // (or close it) before the run starts.
    explicit stdin_input(int first_wait_ms = 200);
    stdin_input(const stdin_input&) = delete;
    stdin_input& operator=(const stdin_input&) = delete;
    ~stdin_input();

    source kind() const { return kind_; }
    // Something may still come: bytes not handed out yet, or an input not at its end.
    bool open() const { return kind_ != source::closed || !early_.empty(); }
    // The bytes that have arrived since the last call, at most max; never
    // blocks. End of input closes it, which ends nothing else.
    std::string read(std::size_t max = SIZE_MAX);

private:
    bool readable(int timeout_ms) const;

    source kind_ = source::closed;
    bool raw_ = false;
    termios saved_{};
    std::string early_;  // read while waiting for the writer
};

}  // namespace vboard
