// The console on a pseudo-terminal: bytes pass unchanged both ways, and a
// console nobody reads never blocks the board.
#include "console/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace vboard;

namespace {

std::string read_for(int fd, std::size_t want, int ms_limit = 2000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_limit);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

TEST(PtyConsole, BoardBytesReachTheClientUnchanged)
{
    pty_console pty;
    ASSERT_EQ(pty.path().rfind("/dev/pts/", 0), 0u) << pty.path();
    const int client = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    const std::string line = std::string("\r\nD:1241      A:1.000   S: OFF\r\n\n\x00\xff", 36);
    pty.write(line);
    EXPECT_EQ(read_for(client, line.size()), line) << "no CR/LF translation, no lost NUL or 0xFF";
    close(client);
}

TEST(PtyConsole, ALateClientGetsWholeLinesOnly)
{
    // Output with nobody attached is lost, as on a line nobody listens to;
    // the client that comes starts at the next line start.
    const struct {
        const char* before;  // written with no client
        const char* after;   // written once it is attached
        const char* seen;
    } cases[] = {
        {"lost\r\nhalf a", " line\r\nwhole\r\n", "whole\r\n"},
        {"lost\r\n", "whole\r\n", "whole\r\n"},
        {"", "first\r\n", "first\r\n"},
    };
    for (const auto& c : cases) {
        pty_console pty;
        pty.write(c.before);
        const int client = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(client, 0);
        pty.write(c.after);
        EXPECT_EQ(read_for(client, 64, 200), c.seen) << c.before << "|" << c.after;
        close(client);
    }
}

TEST(PtyConsole, TypedBytesReachTheBoardUnechoed)
{
    pty_console pty;
    const int client = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(client, 0);
    const std::string typed = "y\rY\n\x03";
    ASSERT_EQ(write(client, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string got;
    for (int i = 0; i < 100 && got.size() < typed.size(); ++i) {
        got += pty.read();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, typed) << "raw: Ctrl-C is a byte, not a signal; CR stays CR";
    EXPECT_EQ(read_for(client, 1, 100), "") << "the terminal does not echo";
    close(client);
}

TEST(PtyConsole, NobodyReadingNeverBlocks)
{
    for (const bool attached : {false, true}) {
        pty_console pty;
        const int client = attached ? open(pty.path().c_str(), O_RDWR | O_NOCTTY) : -1;
        const std::string chunk(4096, 'x');
        for (int i = 0; i < 256; ++i)
            pty.write(chunk);  // 1 MiB into a terminal that holds a few KiB: a blocking write hangs here
        EXPECT_EQ(pty.read(), "");
        if (client >= 0)
            close(client);
    }
}

TEST(PtyConsole, AClientCanLeaveAndAnotherAttach)
{
    pty_console pty;
    int c1 = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(c1, 0);
    pty.write("one\n");
    EXPECT_EQ(read_for(c1, 4), "one\n");
    pty.write("unread\n");
    close(c1);
    EXPECT_EQ(pty.read(), "") << "a client leaving is not input";
    pty.write("two\n");  // nobody there
    int c2 = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(c2, 0);
    pty.write("three\n");
    EXPECT_EQ(read_for(c2, 64, 200), "three\n") << "neither what the first left unread nor what nobody heard";
    close(c2);
}
