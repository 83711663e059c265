// Printf on both front-ends, watched on the bus: the LED writes each command
// makes, and which received bytes the demo gets to read while a burst comes
// in faster than it answers.
#include "parts/serial_terminal.h"
#include "vboard/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace vboard;

namespace {

constexpr std::uint32_t gpioa = 0x48000000, gpioc = 0x48000800, bsrr = 0x18, brr = 0x28, odr = 0x14,
                        usart2_rdr = 0x40004424;
const std::string test_line = "\r\nThis is a test for UART!\r\n";

struct level_write {
    std::string pin;
    bool high;
    bool operator==(const level_write&) const = default;
};

std::ostream& operator<<(std::ostream& o, const level_write& w) { return o << w.pin << "=" << w.high; }

// The LED writes a bus access makes, in pin order within the access.
void led_writes(const bus::access& a, std::vector<level_write>& out)
{
    if (!a.write)
        return;
    const std::uint32_t port = a.address & ~0x3FFu, reg = a.address & 0x3FFu;
    const char letter = port == gpioa ? 'A' : port == gpioc ? 'C' : 0;
    if (letter == 0)
        return;
    const std::vector<unsigned> leds = letter == 'A' ? std::vector<unsigned>{5} : std::vector<unsigned>{5, 8, 9};
    for (unsigned n : leds) {
        const std::string pin = std::string("P") + letter + std::to_string(n);
        if (reg == bsrr && (a.value & (1u << n)))
            out.push_back({pin, true});
        else if ((reg == bsrr && (a.value & (1u << (n + 16)))) || (reg == brr && (a.value & (1u << n))))
            out.push_back({pin, false});
        else if (reg == odr)
            ADD_FAILURE() << "ODR written: " << a.value;
    }
}

std::vector<level_write> all(bool high)
{
    return {{"PA5", high}, {"PC9", high}, {"PC8", high}, {"PC5", high}};
}

struct rig {
    explicit rig(frontend_choice f, std::vector<std::string> images = {})
    {
        session_config c;
        c.program = "Printf";
        c.frontend = f;
        c.image_dirs = std::move(images);
        s = std::make_unique<session>(c);
        board& b = s->the_board();
        b.bus().spy([this, &b](const bus::access& a) {
            led_writes(a, writes);
            if (!a.write && a.address == usart2_rdr)
                reads.emplace_back(b.now(), static_cast<std::uint8_t>(a.value));
        });
        b.on_console([this](std::uint8_t byte) { console.push_back(static_cast<char>(byte)); });
        b.pin_at("PA3").observe([this, &b](bool level) {
            if (!level && rx_start == never)
                rx_start = b.now();
        });
    }
    ~rig() { s->the_board().bus().spy({}); }
    void type(const std::string& bytes) { dynamic_cast<serial_terminal&>(*s->the_board().find_part("terminal")).send(bytes); }

    std::unique_ptr<session> s;
    std::vector<level_write> writes;
    std::vector<std::pair<time_ps, std::uint8_t>> reads;
    std::string console;
    time_ps rx_start = never;  // the first start bit on the receive line
};

std::string lines(std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += test_line;
    return out;
}

class Printf : public ::testing::TestWithParam<frontend_choice> {};

}  // namespace

// The first command writes four lows and four highs, every later one four
// levels; other bytes write nothing and print nothing.
TEST_P(Printf, LedWritesPerCommandSeenOnTheBus)
{
    rig t(GetParam());
    t.s->run_for(ms(50));
    EXPECT_EQ(t.console, test_line) << "one line at start";
    EXPECT_TRUE(t.writes.empty()) << "the LEDs are not touched before the first command";

    std::vector<level_write> four_low_four_high = all(false);
    for (const auto& w : all(true))
        four_low_four_high.push_back(w);
    const struct {
        const char* typed;
        std::vector<level_write> writes;
        std::size_t lines;
    } steps[] = {
        {"\r\n N", {}, 1},       {"Y", four_low_four_high, 2}, {"y", all(false), 3}, {"\r", {}, 3},
        {"\n", {}, 3},           {" ", {}, 3},                 {"N", {}, 3},         {"y", all(true), 4},
        {"Y", all(false), 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::string(step.typed)));
        t.writes.clear();
        t.type(step.typed);
        t.s->run_for(ms(10));
        EXPECT_EQ(t.writes, step.writes);
        EXPECT_EQ(t.console, lines(step.lines));
    }
}

// 1 KiB at once: each byte the demo reads is the last one complete at that
// moment (overrun detection off: a newer byte replaces an unread one). While
// idle it reads every byte; while a line goes out (28 characters) the bytes
// that arrive are lost but the last. Every read Y or y is answered with one
// whole line, and a y later still is.
TEST_P(Printf, BurstReadsTheNewestByteAfterEachLine)
{
    rig t(GetParam());
    t.s->run_for(ms(20));
    std::string burst = "y";
    for (unsigned i = 1; i < 1024; ++i)
        burst.push_back(static_cast<char>("Yy\r\n N;q7\x01\x7f"[i * 7 % 11]));
    t.type(burst);
    t.s->run_for(ms(150));

    const time_ps bit = sec(1) / 115200;
    std::size_t answered = 0, last = 0;
    bool answered_last = false;
    for (const auto& [when, byte] : t.reads) {
        // Byte i is complete at the middle of its stop bit.
        ASSERT_GT(when, t.rx_start);
        const std::size_t i = std::min<std::size_t>(
            static_cast<std::size_t>((when - t.rx_start - bit * 19 / 2) / (10 * bit)), burst.size() - 1);
        const time_ps edge = t.rx_start + bit * 19 / 2 + i * 10 * bit;
        if (when - edge > ns(500)) {
            EXPECT_EQ(byte, static_cast<std::uint8_t>(burst[i])) << "read at " << format_time(when);
        }
        if (answered_last) {
            // a line of 28 characters went out meanwhile: the 27 bytes before this one are lost
            EXPECT_GE(i, std::min(last + 27, burst.size() - 1)) << "read at " << format_time(when);
        } else if (&byte != &t.reads.front().second) {
            EXPECT_EQ(i, last + 1) << "idle, the demo reads every byte: read at " << format_time(when);
        }
        last = i;
        answered_last = byte == 'y' || byte == 'Y';
        answered += answered_last;
    }
    EXPECT_LT(t.reads.size(), burst.size()) << "bytes that arrive while a line goes out are lost";
    EXPECT_EQ(t.console, lines(1 + answered));
    t.type("y");
    t.s->run_for(ms(100));
    EXPECT_EQ(t.console, lines(2 + answered));
}

// With overrun detection on, the same burst: the y, then the byte that
// waited in RDR while the line went out; ORE stops everything after it.
TEST_P(Printf, BurstWithOverrunDetectionLeavesTheReceiverDeaf)
{
    rig t(GetParam(), {VB_BUILD_DIR "/images/overrun", VB_BUILD_DIR "/../arm/images/overrun"});
    ASSERT_NE(t.s->image_path().find("overrun"), std::string::npos) << t.s->image_path();
    t.s->run_for(ms(20));
    t.type("y\r\nhello");
    t.s->run_for(ms(100));
    t.type("y");
    t.s->run_for(ms(100));
    ASSERT_EQ(t.reads.size(), 2u);
    EXPECT_EQ(t.reads[0].second, 'y');
    EXPECT_EQ(t.reads[1].second, '\r');
    EXPECT_EQ(t.console, lines(2));
}

INSTANTIATE_TEST_SUITE_P(BothFrontEnds, Printf, ::testing::Values(frontend_choice::native, frontend_choice::emulated),
                         [](const auto& info) {
                             return info.param == frontend_choice::native ? std::string("native")
                                                                          : std::string("emulated");
                         });
