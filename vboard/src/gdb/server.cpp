#include "vboard/gdb_server.h"

#include "gdb/engine.h"
#include "gdb/rsp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vboard {

struct gdb_server::impl {
    int listener = -1, client = -1;
    std::uint16_t port = 0;
    std::function<void(const std::string&)> notice;
    rsp::decoder decoder;
    std::deque<rsp::decoder::event> queued;
    gdb::engine engine;
    bool no_ack = false;
    bool reply_due = false;   // gdb waits for the stop reply of a c or s
    bool interrupted = false; // Ctrl-C came while the core ran
    bool forget_points = false;
    bool hung_up = false;     // the client closed; what it sent before still counts
    bool killed = false;
    std::chrono::steady_clock::duration halted_for{};
    std::string last_sent;

    ~impl()
    {
        if (client >= 0)
            ::close(client);
        if (listener >= 0)
            ::close(listener);
    }

    void tell(const std::string& line)
    {
        if (notice)
            notice(line);
    }

    bool send_raw(const std::string& bytes)
    {
        std::size_t done = 0;
        while (client >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                drop("gdb went away");
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return client >= 0;
    }

    bool send_packet(const std::string& payload)
    {
        last_sent = rsp::frame(payload);
        return send_raw(last_sent);
    }

    void drop(const std::string& why)
    {
        if (client < 0)
            return;
        ::close(client);
        client = -1;
        reply_due = false;
        interrupted = false;
        hung_up = false;
        queued.clear();
        forget_points = true;  // its breakpoints go with it
        tell(why);
    }

    void refuse(int fd)
    {
        if (fd < 0)
            return;
        const std::string msg = rsp::frame("E.another debugger is attached to this board; one at a time");
        (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        ::close(fd);
        tell("refused a second debugger: one is attached");
    }

    int accept_one()
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // many small packets, each awaited
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        return fd;
    }

    void attach(int fd)
    {
        client = fd;
        no_ack = false;
        decoder = {};
        queued.clear();
        last_sent.clear();
        tell("gdb attached");
    }

    // Reads what the client sent; false when it has gone.
    bool read_client()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n > 0) {
                std::vector<rsp::decoder::event> events;
                decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), events);
                for (auto& e : events) {
                    if (e.kind == rsp::decoder::event::interrupt)
                        interrupted = true;
                    else
                        queued.push_back(std::move(e));
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            return false;  // end of stream or a reset
        }
    }

    // One event from the client while halted; a value when the core goes on.
    std::optional<resume_mode> handle(const rsp::decoder::event& e, debug_target& core)
    {
        using ev = rsp::decoder::event;
        switch (e.kind) {
        case ev::packet: {
            if (!no_ack && !send_raw("+"))
                return std::nullopt;
            const gdb::engine::answer a = engine.handle(e.payload, core);
            for (const auto& p : a.packets)
                if (!send_packet(p))
                    return std::nullopt;
            if (a.no_ack)
                no_ack = true;
            switch (a.then) {
            case gdb::engine::action::none: return std::nullopt;
            case gdb::engine::action::resume: reply_due = true; return resume_mode::run;
            case gdb::engine::action::step: reply_due = true; return resume_mode::step;
            case gdb::engine::action::detach:
                drop("gdb detached; the board runs on");
                forget_points = false;
                engine.forget_client(core);
                return resume_mode::run;
            case gdb::engine::action::kill: drop("gdb ended the run"); return resume_mode::kill;
            }
            return std::nullopt;
        }
        case ev::bad_packet:
            if (!no_ack)
                send_raw("-");
            return std::nullopt;
        case ev::overlong:
            if (!no_ack)
                send_raw("+");
            send_packet("E01");
            return std::nullopt;
        case ev::nak:
            if (!last_sent.empty())
                send_raw(last_sent);
            return std::nullopt;
        case ev::ack:
        case ev::interrupt: return std::nullopt;
        }
        return std::nullopt;
    }
};

gdb_server::gdb_server(std::uint16_t port, std::function<void(const std::string&)> notice)
    : p_(std::make_unique<impl>())
{
    p_->notice = std::move(notice);
    p_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p_->listener < 0)
        throw std::runtime_error(std::string("gdb server: no socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(p_->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    if (::bind(p_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(p_->listener, 2) != 0)
        throw std::runtime_error("gdb server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    socklen_t len = sizeof a;
    ::getsockname(p_->listener, reinterpret_cast<sockaddr*>(&a), &len);
    p_->port = ntohs(a.sin_port);
}

gdb_server::~gdb_server() = default;

std::uint16_t gdb_server::port() const { return p_->port; }
bool gdb_server::killed() const { return p_->killed; }
std::chrono::steady_clock::duration gdb_server::halted_for() const { return p_->halted_for; }

resume_mode gdb_server::halted(debug_target& core, const stop_info& why)
{
    const auto t0 = std::chrono::steady_clock::now();
    const resume_mode mode = serve(core, why);
    p_->halted_for += std::chrono::steady_clock::now() - t0;
    p_->killed = mode == resume_mode::kill;
    return mode;
}

resume_mode gdb_server::serve(debug_target& core, const stop_info& why)
{
    impl& s = *p_;
    if (s.forget_points) {
        s.engine.forget_client(core);
        s.forget_points = false;
    }
    s.engine.stopped(why);
    if (s.client >= 0 && s.reply_due) {
        s.reply_due = false;
        s.send_packet(s.engine.stop_reply(why, core));
    }
    for (;;) {
        if (s.client < 0) {
            s.tell("waiting for gdb on 127.0.0.1:" + std::to_string(s.port) + " (the core is halted)");
            pollfd l{s.listener, POLLIN, 0};
            while (::poll(&l, 1, -1) < 0) {
                if (errno == EINTR)
                    return resume_mode::run;  // a signal stops vboard: its run loop ends the run
            }
            const int fd = s.accept_one();
            if (fd < 0)
                continue;
            s.attach(fd);
            if (s.forget_points) {
                s.engine.forget_client(core);
                s.forget_points = false;
            }
        }
        while (!s.queued.empty() && s.client >= 0) {
            const rsp::decoder::event e = std::move(s.queued.front());
            s.queued.pop_front();
            if (const auto mode = s.handle(e, core))
                return *mode;
        }
        if (s.hung_up)
            s.drop("gdb went away; the core stays halted for the next");
        if (s.client < 0)
            continue;
        pollfd fds[2] = {{s.listener, POLLIN, 0}, {s.client, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                return resume_mode::run;  // as above; gdb hears that the program exited
            continue;
        }
        // the client first: one that left makes room for the one knocking
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            s.interrupted = false;  // a Ctrl-C now finds the core halted already
            s.hung_up = !s.read_client();
        }
        if ((fds[0].revents & POLLIN) && s.client >= 0 && !s.hung_up)
            s.refuse(s.accept_one());  // (after a hang-up, the knock is the next client)
    }
}

bool gdb_server::wants_halt()
{
    impl& s = *p_;
    pollfd fds[2] = {{s.listener, POLLIN, 0}, {s.client, POLLIN, 0}};
    const nfds_t n = s.client >= 0 ? 2 : 1;
    if (::poll(fds, n, 0) <= 0)
        return false;
    if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        if (!s.read_client()) {
            s.drop("gdb went away; the core halts for the next");
            return true;
        }
        if (s.interrupted) {
            s.interrupted = false;
            return true;
        }
    }
    if (fds[0].revents & POLLIN) {
        if (s.client >= 0) {
            s.refuse(s.accept_one());
        } else if (const int fd = s.accept_one(); fd >= 0) {
            s.attach(fd);  // a debugger that attaches halts the core
            return true;
        }
    }
    return false;
}

void gdb_server::run_ended()
{
    impl& s = *p_;
    if (s.client >= 0 && s.reply_due)
        s.send_packet("W00");
    if (s.client >= 0) {
        ::close(s.client);
        s.client = -1;
        s.tell("the run is over; gdb was told the program exited");
    }
}

}  // namespace vboard
