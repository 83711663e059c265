// USART2 against the terminal part: baud from BRR and the kernel clock, the
// TX waveform bit by bit, TXE/TC timing, the idle frame, receive with RXNE
// and overrun, and a terminal at the wrong rate.
#include "f302_board.h"
#include "cli/run_helpers.h"
#include "parts/serial_terminal.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vboard;
using namespace vboard::test;

namespace {

constexpr std::uint32_t CR1 = addr::usart2 + 0x00, BRR = addr::usart2 + 0x0C, ISR = addr::usart2 + 0x1C,
                        ICR = addr::usart2 + 0x20, RDR = addr::usart2 + 0x24, TDR = addr::usart2 + 0x28,
                        RQR = addr::usart2 + 0x18;
constexpr std::uint32_t UE = 1, RE = 4, TE = 8, OVER8 = 1u << 15;
constexpr std::uint32_t ORE = 1u << 3, RXNE = 1u << 5, TC = 1u << 6, TXE = 1u << 7, TEACK = 1u << 21;

// The console set-up of the board layer: 72 MHz, PA2/PA3 in AF7, USART2 on.
struct console : f302_board {
    explicit console(bool hse = true, std::uint32_t brr = 313, std::uint32_t mode = TE)
        : f302_board(board_options{hse}), term(b.add_part<serial_terminal>(b))
    {
        clock_setup_72mhz();
        set(addr::rcc_ahbenr, 0x7u << 17);
        set(addr::rcc_apb1enr, 1u << 17);
        wr(addr::gpioa + 0x00, 0xA8000000 | (2u << 4) | (2u << 6));
        wr(addr::gpioa + 0x20, (7u << 8) | (7u << 12));
        wr(BRR, brr);
        wr(CR1, mode | UE);
        run(ms(1));  // past the idle frame
    }
    // fputc: wait for TC, then write.
    void put(std::uint8_t c)
    {
        while (!(rd(ISR) & TC)) {
            ASSERT_TRUE(usart2.poll_hint(0x1C).has_value());
            b.sched().advance_to(*usart2.poll_hint(0x1C));
        }
        wr(TDR, c);
    }
    void drain() { run(ms(2)); }
    serial_terminal& term;
};

time_ps bits(std::uint64_t n, std::uint32_t brr, std::uint64_t clk) { return cycles(n * brr, clk); }

}  // namespace

TEST(Usart, BaudFromBrrAndKernelClock)
{
    const struct {
        bool hse;
        std::uint32_t brr, cr1;
        double baud;
    } cases[] = {
        {true, 313, 0, 36e6 / 313},            // 115016: 0.16 % slow
        {false, 35, 0, 4e6 / 35},              // 114286 on the HSI fallback
        {true, 0x270, OVER8, 2 * 36e6 / 624},  // by 8: BRR[2:0] holds USARTDIV[3:1]
        {true, 15, 0, 0},                      // below 16 it cannot run
    };
    for (const auto& c : cases) {
        f302_board t(board_options{c.hse});
        t.clock_setup_72mhz();
        t.set(addr::rcc_apb1enr, 1u << 17);
        t.wr(BRR, c.brr);
        t.wr(CR1, c.cr1);
        EXPECT_NEAR(t.usart2.baud(), c.baud, 0.5) << c.brr;
    }
}

TEST(Usart, ByteGoesOutBitByBitAndTcRisesAfterTenBits)
{
    for (std::uint8_t byte : {0x00, 0xFF, 0x55, 0x0D, 0x0A, 0x80, 0x01}) {
        console t;
        std::vector<std::pair<time_ps, bool>> edges;
        t.b.pin_at("PA2").observe([&](bool l) { edges.emplace_back(t.b.now(), l); });
        t.put(byte);
        const time_ps t0 = t.b.now();
        EXPECT_FALSE(t.rd(ISR) & TC);
        EXPECT_TRUE(t.rd(ISR) & TXE) << "TDR moved into the shift register";
        t.b.sched().advance_to(t0 + bits(10, 313, 36'000'000) - 1);
        EXPECT_FALSE(t.rd(ISR) & TC);
        t.run(1);
        EXPECT_TRUE(t.rd(ISR) & TC);
        t.drain();
        EXPECT_EQ(t.term.shown(), std::string(1, static_cast<char>(byte))) << int(byte);
        EXPECT_EQ(t.b.console(), t.term.shown());
        // Every edge on a bit boundary; the levels spell start, data LSB first, stop.
        bool level = true;
        unsigned at = 0;
        for (const auto& [when, l] : edges) {
            const time_ps d = when - t0;
            unsigned bit = 0;
            while (bits(bit, 313, 36'000'000) < d) ++bit;
            ASSERT_EQ(bits(bit, 313, 36'000'000), d) << "edge off the bit grid";
            for (; at < bit; ++at) {
                const bool want = at == 0 ? false : at == 9 ? true : ((byte >> (at - 1)) & 1);
                EXPECT_EQ(level, want) << "byte " << int(byte) << " bit " << at;
            }
            level = l;
        }
        EXPECT_TRUE(level);
    }
}

TEST(Usart, WritesWhileShiftingQueueOneByte)
{
    console t;
    t.wr(TDR, 'a');
    t.wr(TDR, 'b');  // into TDR while 'a' shifts
    EXPECT_FALSE(t.rd(ISR) & TXE);
    const time_ps frame = bits(10, 313, 36'000'000);
    t.run(frame);
    EXPECT_TRUE(t.rd(ISR) & TXE);
    EXPECT_FALSE(t.rd(ISR) & TC) << "TC waits for the last byte";
    t.run(frame);
    EXPECT_TRUE(t.rd(ISR) & TC);
    t.drain();
    EXPECT_EQ(t.term.shown(), "ab");
}

TEST(Usart, EnablingTheTransmitterSendsAnIdleFrameFirst)
{
    f302_board t;
    t.clock_setup_72mhz();
    t.set(addr::rcc_ahbenr, 1u << 17);
    t.set(addr::rcc_apb1enr, 1u << 17);
    t.wr(addr::gpioa + 0x00, 0xA8000000 | (2u << 4));
    t.wr(addr::gpioa + 0x20, 7u << 8);
    t.wr(BRR, 313);
    EXPECT_EQ(t.rd(ISR), 0x000000C0u);
    t.wr(CR1, TE | UE);
    EXPECT_TRUE(t.rd(ISR) & TEACK);
    const time_ps t0 = t.b.now();
    time_ps first_low = never;
    t.b.pin_at("PA2").observe([&](bool l) {
        if (!l && first_low == never) first_low = t.b.now();
    });
    t.wr(TDR, 'x');
    t.run(ms(1));
    EXPECT_EQ(first_low - t0, bits(10, 313, 36'000'000));
}

TEST(Usart, HintedPollsSkipToTheNextChange)
{
    console t;
    t.wr(TDR, 'q');
    ASSERT_TRUE(t.usart2.poll_hint(0x1C).has_value());
    EXPECT_EQ(*t.usart2.poll_hint(0x1C), t.b.now() + bits(10, 313, 36'000'000));
    t.drain();
    // Idle: ISR changes only after something else happens (an edge on RX
    // comes from a part's event), so a poll may skip to the board's next event.
    ASSERT_TRUE(t.usart2.poll_hint(0x1C).has_value());
    EXPECT_EQ(*t.usart2.poll_hint(0x1C), never);
}

TEST(Usart, TerminalAcceptsOnlyRatesWithinTolerance)
{
    // The line runs at 115016 baud (BRR 313 at 36 MHz).
    const struct {
        std::uint32_t terminal_baud;
        bool accepted;
    } cases[] = {
        {115200, true}, {112500, true}, {117800, true}, {111000, false}, {119500, false}, {9600, false},
        {57600, false},
    };
    for (const auto& c : cases) {
        console t;
        t.term.set_baud(c.terminal_baud);
        for (char ch : std::string("OK\r\n"))
            t.put(static_cast<std::uint8_t>(ch));
        t.drain();
        SCOPED_TRACE(c.terminal_baud);
        if (c.accepted) {
            EXPECT_EQ(t.term.shown(), "OK\r\n");
            EXPECT_EQ(t.term.garbage_frames(), 0u);
            EXPECT_TRUE(t.warnings.empty());
        } else {
            EXPECT_NE(t.term.shown(), "OK\r\n");
            EXPECT_GT(t.term.garbage_frames(), 0u);
            ASSERT_FALSE(t.warnings.empty());
            EXPECT_NE(t.warnings[0].find("terminal"), std::string::npos) << t.warnings[0];
        }
    }
}

TEST(Usart, FallbackClockStillReachesTheTerminal)
{
    console t(false, 35);
    for (char ch : std::string("D:2048\r\n"))
        t.put(static_cast<std::uint8_t>(ch));
    t.drain();
    EXPECT_EQ(t.term.shown(), "D:2048\r\n");
    ASSERT_TRUE(t.term.last_measured_baud().has_value());
    EXPECT_NEAR(*t.term.last_measured_baud(), 4e6 / 35, 1.0);
}

TEST(Usart, ReceivesIntoRdrAndFlagsOverrun)
{
    console t(true, 313, TE | RE);
    t.term.send("A");
    t.run(us(100));
    ASSERT_TRUE(t.rd(ISR) & RXNE);
    EXPECT_EQ(t.rd(RDR), 'A');
    EXPECT_FALSE(t.rd(ISR) & RXNE) << "reading RDR clears RXNE";

    t.term.send("XYZ");
    t.run(us(400));
    EXPECT_TRUE(t.rd(ISR) & ORE);
    EXPECT_EQ(t.rd(RDR), 'X') << "the unread byte is kept, later ones are lost";
    EXPECT_TRUE(t.rd(ISR) & ORE) << "ORE stays until ORECF";
    t.wr(ICR, ORE);
    EXPECT_FALSE(t.rd(ISR) & ORE);

    t.term.send("y");
    t.run(us(100));
    t.wr(RQR, 1u << 3);  // RXFRQ drops the byte
    EXPECT_FALSE(t.rd(ISR) & RXNE);
}

TEST(Usart, TerminalQueuesAtMostItsBufferAndCountsWhatItDrops)
{
    // A paste far faster than 11520 bytes a second: the queue keeps its
    // size, the rest is dropped and said once per paste, and what was kept
    // still goes out in order.
    console t(true, 313, TE | RE);
    std::vector<std::string> warnings;
    t.b.on_warning([&](time_ps, const std::string& m) { warnings.push_back(m); });
    const std::string paste(serial_terminal::input_queue + 100, 'p');
    t.term.send("A" + paste);
    EXPECT_EQ(t.term.dropped(), 101u);
    t.term.send("YZ");  // the byte on the wire left room for one
    EXPECT_EQ(t.term.dropped(), 102u);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("input queue full (4096 bytes): typed bytes dropped"), std::string::npos) << warnings[0];
    t.run(us(100));
    EXPECT_EQ(t.rd(RDR), 'A');
}

TEST(Usart, ReceiverIgnoresTheLineUntilEnabled)
{
    console t;  // TE only
    t.term.send("Z");
    t.run(us(200));
    EXPECT_FALSE(t.rd(ISR) & RXNE);
    t.wr(CR1, TE | RE | UE);
    t.term.send("Q");
    t.run(us(200));
    EXPECT_EQ(t.rd(RDR), 'Q');
}

TEST(Usart, RxneInterruptLine)
{
    console t(true, 313, TE | RE);
    t.wr(CR1, TE | RE | UE | (1u << 5));  // RXNEIE
    EXPECT_FALSE(t.b.irq_line(38));
    t.term.send("k");
    t.run(us(100));
    EXPECT_TRUE(t.b.irq_line(38));
    t.rd(RDR);
    EXPECT_FALSE(t.b.irq_line(38));
}

TEST(Usart, FrameFormatIsFixedWhileEnabled)
{
    console t;
    t.wr(BRR, 100);
    EXPECT_EQ(t.rd(BRR), 313u);
    EXPECT_FALSE(t.warnings.empty());
}

// A run that stops on an error while 'a' shifts and 'b' waits in TDR still
// shows both on the console; a scope left without an error runs nothing on.
TEST(Usart, BytesOnTheWireFinishWhenARunStopsOnAnError)
{
    console t;
    t.wr(TDR, 'a');
    t.wr(TDR, 'b');
    try {
        const finish_wire_on_error wire(t.b);
        throw bus_error("the program touched what nobody models");
    } catch (const bus_error&) {
    }
    EXPECT_EQ(t.b.console(), "ab");

    const time_ps before = t.b.now();
    t.wr(TDR, 'c');
    {
        const finish_wire_on_error wire(t.b);
    }
    EXPECT_EQ(t.b.now(), before) << "no error, no time";
}

TEST(Usart, DebuggerPeekOfRdrLeavesTheByteUnread)
{
    console t(true, 313, TE | RE);
    t.term.send("A");
    t.run(us(100));
    EXPECT_EQ(t.b.bus().peek(RDR, 4), 'A');
    EXPECT_EQ(t.b.bus().peek(RDR, 1), 'A');
    EXPECT_TRUE(t.rd(ISR) & RXNE) << "a debugger's read of RDR must not clear RXNE";
    EXPECT_EQ(t.rd(RDR), 'A');
    EXPECT_FALSE(t.b.bus().peek(ISR, 4) & RXNE);
}
