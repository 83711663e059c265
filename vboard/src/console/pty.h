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

    // Console bytes out to the client. Never blocks: with no client attached,
    // or one that does not read and a full buffer, bytes are dropped, as on a
    // line nobody listens to. After a loss the client gets whole lines again
    // from the next line start, so it never sees a torn one.
    void write(std::string_view bytes);
    // Bytes the client typed since the last call; never blocks.
    std::string read();

    int master_fd() const { return master_; }

private:
    bool client_attached() const;

    int master_ = -1;
    std::string path_;
    bool whole_lines_ = false;  // the client has had every byte since a line start
    bool at_line_start_ = true;  // the last byte the board sent was a newline
};

}  // namespace vboard
