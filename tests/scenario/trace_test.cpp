// Traces: the file a viewer and sigrok read, read back exactly; the UART
// labels and the picture drawn from it.
#include "fake_board.h"
#include "trace/svg.h"
#include "trace/vcd.h"
#include "vboard/parts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vboard;
using namespace vboard::testing;

namespace {

std::string temp_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        .string();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drives an 8N1 frame of each byte onto pin, LSB first, from 'at'; the bit
// time is exact in picoseconds as the USART model's is.
time_ps frames_at(board& b, time_ps at, const std::string& pin, std::string_view bytes, time_ps bit)
{
    time_ps t = at;
    for (unsigned char c : bytes) {
        level_at(b, t, pin, false);
        for (int i = 0; i < 8; ++i)
            level_at(b, t + bit * (1 + i), pin, (c >> i) & 1);
        level_at(b, t + bit * 9, pin, true);
        t += bit * 10;
    }
    return t;
}

}  // namespace

TEST(VcdWriter, HeaderInitialValuesAndFinalTimestamp)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    b.pin_at("PA2").drive_external("test", drive::high);
    const std::string path = temp_path("w.vcd");
    {
        vcd_writer w(b, path, {"PA2", "PA3", "PA10", "PA2"}, "level-probe");
        level_at(b, ps(8'694'444), "PA2", false);
        level_at(b, ps(8'694'444), "PA10", true);
        level_at(b, ps(17'388'888), "PA2", true);
        cpu.run_until(ms(3));
        w.finish();
    }
    const std::string text = slurp(path);
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    EXPECT_NE(text.find("$scope module level_probe $end"), std::string::npos);
    EXPECT_EQ(text.find("PA2", text.find("PA2") + 1), std::string::npos) << "PA2 listed twice:\n" << text;
    // nothing drives PA3 or PA10 yet: z, not a low that looks like a pressed key or a break
    EXPECT_NE(text.find("#0\n$dumpvars\n1!\nz\"\nz#\n$end\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#8694444\n0!\n1#\n#17388888\n1!\n"), std::string::npos) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 12), "#3000000000\n") << "ends at the board's time, with a newline";
}

TEST(VcdWriter, ObserversOutlivingTheWriterDoNothing)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    const std::string path = temp_path("gone.vcd");
    {
        vcd_writer w(b, path, {"PA2"}, "p");
        cpu.run_until(us(5));
    }
    const std::string before = slurp(path);
    level_at(b, us(10), "PA2", true);
    cpu.run_until(us(20));
    EXPECT_EQ(slurp(path), before);
}

// A strong high against a strong low reads x from the moment the fight
// starts until it ends, whatever the resolved level did meanwhile; sigrok
// reads x as low, which is how the board resolves the fight too.
TEST(VcdWriter, ContentionReadsXUntilTheFightEnds)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    b.on_warning([](time_ps, const std::string&) {});
    pin& p = b.pin_at("PB3");
    p.configure(pin_mode::output, 0, false, pull::up);
    p.set_output(true);
    const std::string path = temp_path("fight.vcd");
    {
        vcd_writer w(b, path, {"PB3"}, "p");
        b.sched().at(us(10), [&] { p.drive_external("dht11", drive::low); });
        b.sched().at(us(12), [&] { p.drive_external("other", drive::low); });
        b.sched().at(us(13), [&] { p.configure(pin_mode::input, 0, false, pull::up); });
        b.sched().at(us(20), [&] { p.drive_external("dht11", drive::pull_up); p.drive_external("other", drive::none); });
        cpu.run_until(us(30));
        w.finish();
    }
    const vcd_trace t = read_vcd(path);
    const vcd_signal* s = t.find("PB3");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->changes.size(), 4u);
    EXPECT_EQ(s->changes[1].at, us(10));
    EXPECT_EQ(s->changes[1].value, 'x');
    EXPECT_EQ(s->changes[2].at, us(13)) << "the chip let go: the line is the sensor's low";
    EXPECT_EQ(s->changes[2].value, '0');
    EXPECT_EQ(s->changes[3].at, us(20));
    EXPECT_EQ(s->changes[3].value, '1');
}

TEST(VcdWriter, UnwritablePathThrows)
{
    board b("stm32f302r8", {});
    EXPECT_THROW(vcd_writer(b, "/nonexistent-dir/x.vcd", {"PA2"}, "p"), std::runtime_error);
}

TEST(VcdRoundTrip, EdgesComeBackToThePicosecond)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    const std::string path = temp_path("rt.vcd");
    const time_ps bit = cycles(313, 36'000'000);  // 115016 baud from a 36 MHz PCLK1
    b.pin_at("PA2").drive_external("test", drive::high);
    {
        vcd_writer w(b, path, {"PA2", "PA10"}, "p");
        frames_at(b, us(100), "PA2", "\r\nD:", bit);
        cpu.run_until(ms(1));
    }
    const vcd_trace t = read_vcd(path);
    const vcd_signal* tx = t.find("PA2");
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(t.find("p.PA2"), tx);
    ASSERT_GE(tx->changes.size(), 2u);
    EXPECT_EQ(tx->changes[0].at, 0u);
    EXPECT_EQ(tx->changes[0].value, '1');
    EXPECT_EQ(tx->changes[1].at, us(100));  // start bit of '\r'
    EXPECT_EQ(tx->changes[2].at, us(100) + bit);  // '\r' = 0x0D: bit0 = 1
    EXPECT_EQ(t.end, ms(1));

    const auto bytes = decode_uart(*tx, 115200, t.end);
    std::string got;
    for (const auto& u : bytes)
        got.push_back(static_cast<char>(u.value));
    EXPECT_EQ(got, "\r\nD:");
    EXPECT_EQ(bytes[0].start, us(100));
}

TEST(VcdReader, ReadsOtherToolsDumps)
{
    // nanosecond timescale, nested scopes, a vector signal, x values, comments
    const vcd_trace t = parse_vcd(R"($date today $end
$timescale 10 ns $end
$scope module top $end
$scope module uart $end
$var wire 1 ! tx $end
$var wire 8 " data [7:0] $end
$upscope $end
$var reg 1 # clk $end
$upscope $end
$enddefinitions $end
$comment start $end
#0
$dumpvars
x!
b00000000 "
0#
$end
#5
1!
b1010 "
1#
#7
0#
1#
)");
    EXPECT_EQ(t.timescale_ps, ns(10));
    ASSERT_EQ(t.signals.size(), 2u);
    EXPECT_EQ(t.signals[0].name, "top.uart.tx");
    const vcd_signal* clk = t.find("clk");
    ASSERT_NE(clk, nullptr);
    ASSERT_EQ(clk->changes.size(), 2u) << "a pulse inside one timestamp leaves the last value";
    EXPECT_EQ(clk->changes[1].at, ns(50));
    EXPECT_EQ(t.find("tx")->changes[0].value, 'x');
    EXPECT_EQ(t.end, ns(70));
}

TEST(VcdReader, RejectsBrokenFilesWithTheirLine)
{
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"$timescale 1ps $end\n$var wire 1 ! a $end\n#0\n", "t.vcd:3: unexpected '#0' in the header"},
        {"$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1?\n", "t.vcd:4: value for an undeclared code '?'"},
        {"$var wire 1 ! a $end\n$enddefinitions $end\n#5\n#3\n", "t.vcd:4: time goes backwards"},
        {"$timescale 3 ps $end\n$enddefinitions $end\n", "t.vcd:1: timescale '3ps'"},
        {"$var wire 1 !\n", "the file ends inside $var"},
        {"$enddefinitions $end\n#99999999999999999999999\n", "too large"},
    };
    for (const auto& c : cases) {
        try {
            parse_vcd(c.text, "t.vcd");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(UartDecode, DropsAFrameWithALowStopBitAndResynchronises)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    const time_ps bit = period_of(115200);
    b.pin_at("PA2").drive_external("test", drive::high);
    const std::string path = temp_path("framing.vcd");
    {
        vcd_writer w(b, path, {"PA2"}, "p");
        // a break: low for 12 bit times, then a good 'A'
        level_at(b, us(10), "PA2", false);
        level_at(b, us(10) + bit * 12, "PA2", true);
        frames_at(b, us(10) + bit * 14, "PA2", "A", bit);
        cpu.run_until(ms(1));
    }
    const vcd_trace t = read_vcd(path);
    const auto bytes = decode_uart(*t.find("PA2"), 115200, t.end);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0].value, 'A');
}

TEST(Svg, DrawsRowsAxisAndLabels)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    const time_ps bit = period_of(115200);
    b.pin_at("PA2").drive_external("test", drive::high);
    const std::string path = temp_path("pic.vcd");
    {
        vcd_writer w(b, path, {"PA2", "PA10"}, "p");
        frames_at(b, us(50), "PA2", "Hi", bit);
        level_at(b, us(120), "PA10", true);
        cpu.run_until(us(400));
    }
    const vcd_trace t = read_vcd(path);
    svg_options o;
    o.uart = {{"PA2", 115200}};
    o.title = "level-probe <console>";
    const std::string svg = render_svg(t, o);
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find(">PA2</text>"), std::string::npos);
    EXPECT_NE(svg.find(">PA10</text>"), std::string::npos);
    EXPECT_NE(svg.find(">H</text>"), std::string::npos) << "the UART bytes are labelled";
    EXPECT_NE(svg.find(">i</text>"), std::string::npos);
    EXPECT_NE(svg.find("&lt;console&gt;"), std::string::npos) << "the title is escaped";
    EXPECT_NE(svg.find(">100us</text>"), std::string::npos) << "the time axis has round ticks";
}

TEST(Svg, ManyEdgesDrawAsBlocksAndTheSizeStaysBounded)
{
    vcd_trace t;
    t.signals.push_back({"p.CLK", "CLK", {}});
    for (time_ps i = 0; i < 200'000; ++i)
        t.signals[0].changes.push_back({i * ns(50), (i & 1) ? '1' : '0'});
    t.end = 200'000 * ns(50);
    const std::string svg = render_svg(t, {});
    EXPECT_LT(svg.size(), 20'000u) << "one busy block, not 200000 edges";
    EXPECT_NE(svg.find("<rect x=\"80.0\""), std::string::npos);
}

TEST(Svg, RejectsEmptyWindowsAndUnknownPins)
{
    vcd_trace t;
    t.signals.push_back({"p.PA2", "PA2", {{0, '1'}}});
    t.end = ms(1);
    svg_options empty;
    empty.from = ms(2);
    empty.to = ms(1);
    EXPECT_THROW(render_svg(t, empty), std::invalid_argument);
    svg_options unknown;
    unknown.pins = {"PB9"};
    try {
        render_svg(t, unknown);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("signals: PA2"), std::string::npos) << e.what();
    }
}

// A module's analog output is a real variable in volts, named with its part,
// found by its pin alone, and drawn as a level; digital signals carry their
// part too, and the rightmost tick label stays inside the picture.
TEST(VcdAnalog, VoltsRoundTripUnderThePartsName)
{
    board b("stm32f302r8", {});
    clock_only_cpu cpu(b);
    part& analog = attach(b, parse_placement("analog:analog=PA4,digital=PA10"));
    analog.set_control("voltage", "1.2");
    const std::string path = temp_path("analog.vcd");
    {
        vcd_writer w(b, path, trace_pins(b), "level-probe");
        b.sched().at(ms(1), [&] { analog.set_control("voltage", "2.5"); });
        b.sched().at(ms(2), [&] { analog.set_control("voltage", "2.5"); });  // no change: no record
        cpu.run_until(ms(3));
    }
    const std::string text = slurp(path);
    EXPECT_NE(text.find("$var real 64 ! PA4_analog_analog_volts $end"), std::string::npos) << text;
    EXPECT_NE(text.find("$var wire 1 \" PA10_analog_digital $end"), std::string::npos) << text;
    const vcd_trace t = read_vcd(path);
    const vcd_signal* pa4 = t.find("PA4");
    ASSERT_NE(pa4, nullptr);
    EXPECT_TRUE(pa4->analog);
    ASSERT_EQ(pa4->changes.size(), 2u);
    EXPECT_DOUBLE_EQ(pa4->changes[0].volts, 1.2);
    EXPECT_EQ(pa4->changes[1].at, ms(1));
    EXPECT_DOUBLE_EQ(pa4->changes[1].volts, 2.5);
    EXPECT_EQ(t.find("PA1"), nullptr) << "a pin is matched whole, PA1 is not PA10";

    svg_options o;
    o.width = 400;
    o.to = us(2500);
    const std::string svg = render_svg(t, o);
    EXPECT_NE(svg.find(">1.200 V</text>"), std::string::npos) << "the level at the window's start";
    EXPECT_NE(svg.find(">PA4_analog_analog_volts</text>"), std::string::npos);
    const auto last_tick = svg.rfind(">2.5ms</text>");
    ASSERT_NE(last_tick, std::string::npos) << svg;
    EXPECT_NE(svg.rfind("text-anchor=\"end\"", last_tick), std::string::npos) << "the edge label ends at its tick";
}

TEST(VcdReader, RealValuesMustBeNumbers)
{
    EXPECT_THROW(parse_vcd("$var real 64 ! v $end $enddefinitions $end #0 r1.x !\n"), std::runtime_error);
    EXPECT_THROW(parse_vcd("$var real 64 ! v $end $enddefinitions $end #0 r1.5 ?\n"), std::runtime_error);
}
