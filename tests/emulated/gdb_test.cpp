// The GDB server on the emulated Cortex-M0, with the hand-made image whose
// main spins until an interrupt handler sends it on: gdb-multiarch itself
// (target description, breakpoint in the handler, registers, a step), and a
// bare protocol client for what a batch gdb cannot do (Ctrl-C, a second
// client, a client that vanishes, a step into a handler, kill).
#include "gdb/rsp.h"
#include "emulated_rig.h"
#include "vboard/gdb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vboard::test {
namespace {

#include "emulated_programs.inc"

elf_layout m0_image()
{
    return program_image(frame_int_code, frame_int_main, {{16, frame_int_handler}},
                         {{"main", frame_int_main, frame_int_spin - frame_int_main},
                          {"spin", frame_int_spin, 4},
                          {"handler", frame_int_handler, 0x34}});
}

// A write raises IRQ 0: how a test pends an interrupt from the debugger.
class irq_trigger final : public peripheral {
public:
    explicit irq_trigger(board& b) : board_(b) {}
    std::string_view name() const override { return "trigger"; }
    std::uint32_t read(std::uint32_t, unsigned) override { return 0; }
    std::uint32_t peek(std::uint32_t, unsigned) override { return 0; }
    void write(std::uint32_t, std::uint32_t value, unsigned) override { board_.set_irq(0, value != 0); }

private:
    board& board_;
};

std::string hex_le32(std::uint32_t v) { return rsp::hex_le(v, 4); }

// A bare protocol client, acks and all.
class client {
public:
    explicit client(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~client() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    void raw(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The next packet from the server (acked), or "<timeout>"/"<closed>".
    std::string next(int timeout_ms = 5000)
    {
        for (;;) {
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [](const auto& e) { return e.kind == rsp::decoder::event::packet; });
            if (it != pending_.end()) {
                std::string payload = std::move(it->payload);
                pending_.erase(pending_.begin(), it + 1);
                raw("+");
                return payload;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0)
                return "<timeout>";
            char buf[8192];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return "<closed>";
            decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), pending_);
        }
    }
    std::string ask(const std::string& payload)
    {
        raw(rsp::frame(payload));
        return next();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    rsp::decoder decoder_;
    std::vector<rsp::decoder::event> pending_;
};

TEST(gdb_server, a_bare_client_steps_into_a_handler_interrupts_a_run_and_kills_it)
{
    gdb_server server(0, {});
    emulated_options o;
    o.debugger = &server;
    rig r("stm32f030r8", m0_image(), {0}, o);
    irq_trigger trigger(r.b);
    r.b.bus().map(0x40001000, 4, trigger);

    std::vector<std::pair<std::string, std::string>> seen;  // what was asked, what came back
    std::string second_client, after_vanish;
    std::thread gdb([&] {
        auto ask = [&](client& c, const std::string& p) {
            const std::string a = c.ask(p);
            seen.emplace_back(p, a);
            return a;
        };
        client c(server.port());
        ask(c, "?");
        ask(c, "p0f");
        ask(c, "Z0,30000000,2");  // no code there
        char z[32];
        std::snprintf(z, sizeof z, "Z0,%x,2", frame_int_spin);
        ask(c, z);
        ask(c, "c");  // to spin
        ask(c, "p0f");
        {
            client other(server.port());
            second_client = other.next(2000);
        }
        z[0] = 'z';
        ask(c, z);
        ask(c, "M40001000,4:01000000");  // IRQ 0 pending
        ask(c, "s");
        ask(c, "p0f");
        ask(c, "p10");
        // a client that vanishes leaves the core where it was
        c.close();
        client again(server.port());
        after_vanish = again.ask("p0f");
        // A breakpoint never reached again keeps the final idle loop from
        // being counted to the end of the run at once: Ctrl-C finds it running.
        std::snprintf(z, sizeof z, "Z1,%x,2", frame_int_main);
        ask(again, z);
        again.raw(rsp::frame("c"));  // the reply comes after Ctrl-C
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // On a loaded machine the server may not have resumed the core yet,
        // and a Ctrl-C while halted asks nothing: send it again until it halts.
        std::string stop = "<timeout>";
        for (int i = 0; i < 50 && stop == "<timeout>"; ++i) {
            again.raw("\x03");
            stop = again.next(200);
        }
        seen.emplace_back("^C", stop);
        again.raw(rsp::frame("k"));
        again.next(1000);
    });
    EXPECT_THROW(r.cpu->run_until(sec(1000)), run_error) << "gdb's kill ends the run";
    gdb.join();

    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen[0].second, "T05thread:1;") << "held at the reset vector";
    EXPECT_EQ(seen[1].second, hex_le32(frame_int_main));
    EXPECT_EQ(seen[2].second, "E01") << "a breakpoint where no code is";
    EXPECT_EQ(seen[3].second, "OK");
    EXPECT_EQ(seen[4].second, "T05thread:1;");
    EXPECT_EQ(seen[5].second, hex_le32(frame_int_spin));
    EXPECT_NE(second_client.find("another debugger is attached"), std::string::npos) << second_client;
    EXPECT_EQ(seen[7].second, "OK") << "a write through the bus";
    EXPECT_EQ(seen[8].second, "T05thread:1;");
    EXPECT_EQ(seen[9].second, hex_le32(frame_int_handler)) << "the step entered the pending interrupt's handler";
    const auto ipsr = rsp::parse_le(seen[10].second, 4);
    ASSERT_TRUE(ipsr.has_value());
    EXPECT_EQ(*ipsr & 0x1FF, 16u) << "handler mode, exception 16";
    EXPECT_EQ(after_vanish, seen[9].second) << "the next client finds the core where the last left it";
    EXPECT_EQ(seen[11].second, "OK");
    EXPECT_EQ(seen[12].second, "T02thread:1;") << "Ctrl-C halts the running core";
    EXPECT_TRUE(server.killed());
}

// The same run with and without a debugger that stops it on the way: the
// probe sees the same writes at the same times.
TEST(gdb_server, gdb_multiarch_reads_the_m0_and_the_run_keeps_its_times)
{
    if (std::system("command -v gdb-multiarch >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdb-multiarch not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("vboard-gdb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto elf = dir / "m0.elf";
    {
        const auto bytes = build_elf(m0_image());
        std::ofstream(elf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    rig plain("stm32f030r8", m0_image());
    plain.raise_at(us(200), 0);
    plain.cpu->run_until(ms(2));
    ASSERT_TRUE(plain.p.at(0x7c)) << "main did not finish";

    gdb_server server(0, {});
    emulated_options o;
    o.debugger = &server;
    rig r("stm32f030r8", m0_image(), {0, 1, 2, 3, 4, 5, 6, 7}, o);
    r.raise_at(us(200), 0);
    std::ofstream(dir / "session.gdb") << "set pagination off\n"
                                          "target remote :" << server.port() << "\n"
                                          "info registers\n"
                                          "info all-registers\n"
                                          "break *" << frame_int_handler << "\n"
                                          "continue\n"
                                          "printf \"xpsr=%#x lr=%#x\\n\", $xpsr, $lr\n"
                                          "stepi\n"
                                          "printf \"pc=%#x\\n\", $pc\n"
                                          "monitor time\n"
                                          "detach\n";
    const std::string out = (dir / "gdb.txt").string();
    std::thread gdb([&] {
        const std::string cmd = "timeout 60 gdb-multiarch -nx -batch -x " + (dir / "session.gdb").string() + " " +
                                elf.string() + " >" + out + " 2>&1";
        (void)std::system(cmd.c_str());
        // a gdb that gave up early leaves the core halted: let it go
        client c(server.port());
        c.raw(rsp::frame("D"));
        c.next(1000);
    });
    r.cpu->run_until(ms(2));
    gdb.join();
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const std::string g = text.str();
    std::filesystem::remove_all(dir);

    for (const char* reg : {"\nxpsr ", "\nmsp ", "\npsp ", "\nprimask ", "\ncontrol "})
        EXPECT_NE(g.find(reg), std::string::npos) << reg << " missing:\n" << g;
    for (const char* reg : {"\nbasepri ", "\nfaultmask ", "\nfpscr ", "\nd0 ", "\ns0 "})
        EXPECT_EQ(g.find(reg), std::string::npos) << reg << " on a Cortex-M0:\n" << g;
    EXPECT_NE(g.find("Breakpoint 1, "), std::string::npos) << g;
    EXPECT_NE(g.find("xpsr=0x31000010 lr=0xfffffff9"), std::string::npos) << "exception 16 from thread mode:\n" << g;
    char pc[32];
    std::snprintf(pc, sizeof pc, "pc=%#x", frame_int_handler + 2);
    EXPECT_NE(g.find(pc), std::string::npos) << g;
    EXPECT_NE(g.find("virtual time "), std::string::npos) << g;
    EXPECT_NE(g.find("Inferior 1 (Remote target) detached"), std::string::npos) << g;
    EXPECT_EQ(r.p.writes, plain.p.writes) << "the debugger moved the program's times";
}

}  // namespace
}  // namespace vboard::test
