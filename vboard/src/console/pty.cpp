#include "console/pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace vboard {

pty_console::pty_console()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        const int e = errno;
        close(master_);
        throw std::runtime_error(std::string("cannot set up the pseudo-terminal: ") + std::strerror(e));
    }
    path_ = name;
    // Set the line up once; the settings stay with the pty between clients.
    // The slave is not held open, so the master sees a hang-up while no
    // client is attached.
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        const int e = errno;
        close(master_);
        throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(e));
    }
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

pty_console::~pty_console()
{
    if (master_ >= 0)
        close(master_);
}

bool pty_console::client_attached() const
{
    pollfd p{master_, POLLOUT, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void pty_console::write(std::string_view bytes)
{
    const bool was_at_line_start = at_line_start_;
    if (!bytes.empty())
        at_line_start_ = bytes.back() == '\n';
    if (!client_attached()) {
        if (whole_lines_) {
            // What the last client left unread waits on the slave's side; the
            // next client is not to get it.
            const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (slave >= 0) {
                tcflush(slave, TCIOFLUSH);
                close(slave);
            }
        }
        whole_lines_ = false;
        return;
    }
    if (!whole_lines_) {
        if (!was_at_line_start) {
            const auto nl = bytes.find('\n');
            if (nl == std::string_view::npos)
                return;
            bytes.remove_prefix(nl + 1);
        }
        whole_lines_ = true;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole_lines_ = false;  // full: the rest of this line is lost on the line
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string pty_console::read()
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace vboard
