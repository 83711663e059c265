#include "console/stdin_input.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vboard {

stdin_input::stdin_input(int first_wait_ms)
{
    if (isatty(STDIN_FILENO)) {
        // Only the terminal the run is shown on, and only from the foreground:
        // a background job touching it would be stopped by SIGTTOU.
        if (!isatty(STDOUT_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios t = saved_;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG kept: Ctrl-C still stops the run
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0)
            return;
        raw_ = true;
        kind_ = source::terminal;
        return;
    }
    kind_ = source::stream;
    if (readable(first_wait_ms))
        early_ = read();
}

stdin_input::~stdin_input()
{
    if (raw_)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool stdin_input::readable(int timeout_ms) const
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;  // data, end of input or an error: a read will tell
    }
}

std::string stdin_input::read(std::size_t max)
{
    std::string out = early_.substr(0, max);
    early_.erase(0, out.size());
    char buf[4096];
    while (out.size() < max && kind_ != source::closed && readable(0)) {
        const ssize_t n = ::read(STDIN_FILENO, buf, std::min(sizeof buf, max - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            // End of input (or a broken stdin): nothing more comes, and the run goes on.
            if (kind_ == source::stream)
                kind_ = source::closed;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (kind_ == source::terminal)
            break;  // as typed: the next key in the next slice
    }
    return out;
}

}  // namespace vboard
