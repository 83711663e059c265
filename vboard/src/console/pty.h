// The board's console on a pseudo-terminal, so that picocom, tio or screen
// attach to it as to the USB serial port of a real board.
#pragma once

#include <string>
#include <string_view>

namespace vboard {

class pty_console {
public:
    // Opens a pseudo-terminal in raw mode (no echo, no line editing, no CR/LF
    // translation: bytes pass unchanged, as on the wire). Throws
    // std::runtime_error when the system has none to give.
    pty_console();
    pty_console(const pty_console&) = delete;
    pty_console& operator=(const pty_console&) = delete;
    ~pty_console();

    // The path a client opens, e.g. /dev/pts/4.
    const std::string& path() const { return path_; }

    // Console bytes out to the client. Never blocks: with nobody reading and
    // the terminal's buffer full, bytes are dropped, as a real USART's are.
    void write(std::string_view bytes);
    // Bytes the client typed since the last call; never blocks.
    std::string read();

    int master_fd() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;  // held open so the master never sees a hang-up between clients
    std::string path_;
};

}  // namespace vboard
