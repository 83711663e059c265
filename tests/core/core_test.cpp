// Time, scheduler, pins, bus and register files: the pieces every model stands on.
#include "vboard/bus.h"
#include "vboard/history.h"
#include "vboard/names.h"
#include "vboard/pin.h"
#include "vboard/registers.h"
#include "vboard/time.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vboard;

TEST(Duration, ParsesUnitsExactly)
{
    const struct {
        const char* text;
        time_ps expect;
    } cases[] = {
        {"250ms", ms(250)}, {"2s", sec(2)}, {"1.5us", ns(1500)}, {"100ns", ns(100)},
        {"30ps", 30},       {"0.001s", ms(1)}, {"86.805us", ps(86'805'000)}, {"0s", 0},
        {"0", 0},           {"0.0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_duration(c.text), c.expect) << c.text;
}

TEST(Duration, RejectsMalformed)
{
    for (const char* bad : {"", "ms", "10", "01", "0.5", "10 ms", "1.5", "3h", "-1s", "1e3ms", "99999999999999s"})
        EXPECT_THROW(parse_duration(bad), std::invalid_argument) << bad;
}

TEST(Duration, FormatsRoundTrip)
{
    for (time_ps t : {time_ps{0}, time_ps{1}, us(87), ns(86'805), ms(1000), sec(3) + 5})
        EXPECT_EQ(parse_duration(format_time(t)), t) << format_time(t);
}

TEST(History, KeepsTheLastBytesWithTheirStreamPositions)
{
    byte_history h(4);
    std::string all;
    for (int i = 0; i < 23; ++i) {
        const char c = static_cast<char>('a' + i);
        h.push(c);
        all.push_back(c);
        ASSERT_GE(h.text().size(), std::min<std::size_t>(all.size(), 4));
        ASSERT_LE(h.text().size(), 8u);
        ASSERT_EQ(h.end(), all.size());
        ASSERT_EQ(h.text(), all.substr(h.base())) << "after " << all;
    }
}

TEST(Scheduler, RunsInTimeThenOrderWithNowAtEventTime)
{
    scheduler s;
    std::vector<std::string> log;
    s.at(us(5), [&] { log.push_back("b@" + format_time(s.now())); });
    s.at(us(2), [&] { log.push_back("a@" + format_time(s.now())); });
    s.at(us(5), [&] { log.push_back("c@" + format_time(s.now())); });
    const auto dropped = s.at(us(3), [&] { log.push_back("cancelled"); });
    s.cancel(dropped);
    // an event scheduling another inside the window runs in the same advance
    s.at(us(4), [&] { s.after(us(0), [&] { log.push_back("d@" + format_time(s.now())); }); });
    s.advance_to(us(10));
    EXPECT_EQ(log, (std::vector<std::string>{"a@2us", "d@4us", "b@5us", "c@5us"}));
    EXPECT_EQ(s.now(), us(10));
    EXPECT_EQ(s.next_time(), never);
}

TEST(Scheduler, NeverGoesBackwards)
{
    scheduler s;
    s.advance_to(us(10));
    s.advance_to(us(5));
    EXPECT_EQ(s.now(), us(10));
}

// Time that would stop is an error naming the source, not a loop that
// fills memory.
TEST(Scheduler, RefusesEventsThatWouldStopTime)
{
    const struct {
        const char* what;
        std::function<void(scheduler&)> act;
        const char* says;
    } cases[] = {
        {"an event before now",
         [](scheduler& s) {
             s.advance_to(us(10));
             s.at(us(1), [] {}, "dht11");
         },
         "dht11 scheduled an event at 1us, before now (10us)"},
        {"a source filling one instant",
         [](scheduler& s) {
             for (;;)
                 s.at(us(3), [] {}, "encoder");
         },
         "encoder keeps scheduling events at 3us"},
        {"two sources handing an instant back and forth",
         [](scheduler& s) {
             std::function<void()> ping, pong;
             ping = [&] { s.after(0, pong, "pong"); };
             pong = [&] { s.after(0, ping, "ping"); };
             s.at(us(2), ping, "ping");
             s.advance_to(us(4));
         },
         "events at 2us, the last from p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scheduler s;
        try {
            c.act(s);
            ADD_FAILURE() << "accepted";
        } catch (const time_stalled& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }

    // a source re-arming one deadline as time goes on is no loop
    scheduler s;
    int ran = 0;
    std::optional<scheduler::event_id> armed;
    for (std::uint64_t i = 0; i < 2 * scheduler::max_at_one_instant; ++i) {
        if (armed)
            s.cancel(*armed);
        armed = s.at(us(500), [&ran] { ++ran; }, "usart");
        s.advance_to(s.now() + 1);
    }
    EXPECT_NO_THROW(s.advance_to(us(500)));
    EXPECT_EQ(ran, 1);
}

TEST(Pin, ResolvesDriversAndPulls)
{
    struct step {
        const char* what;
        pin_mode mode;
        bool open_drain;
        pull p;
        bool odr;
        drive ext;
        bool level;
    };
    const step steps[] = {
        {"input with pull-up, nothing else", pin_mode::input, false, pull::up, false, drive::none, true},
        {"input pulled up, part pulls low", pin_mode::input, false, pull::up, false, drive::low, false},
        {"push-pull high", pin_mode::output, false, pull::none, true, drive::none, true},
        {"open-drain released, part pull-up", pin_mode::output, true, pull::none, true, drive::pull_up, true},
        {"open-drain low beats part pull-up", pin_mode::output, true, pull::none, false, drive::pull_up, false},
        {"floating keeps its level", pin_mode::input, false, pull::none, false, drive::none, false},
    };
    for (const auto& s : steps) {
        pin p("PB3");
        p.configure(s.mode, 0, s.open_drain, s.p);
        p.set_output(s.odr);
        p.drive_external("part", s.ext);
        EXPECT_EQ(p.level(), s.level) << s.what;
    }
}

TEST(Pin, ReportsContentionOnceAndNotifiesChangesOnly)
{
    pin p("PB3");
    int contention = 0;
    std::vector<bool> seen;
    p.on_contention([&](const pin&, const std::string&) { ++contention; });
    p.observe([&](bool l) { seen.push_back(l); });
    p.configure(pin_mode::output, 0, false, pull::none);
    p.set_output(true);
    p.set_output(true);  // unchanged: no notification
    p.drive_external("dht11", drive::low);
    p.drive_external("dht11", drive::low);
    EXPECT_EQ(contention, 1);
    p.drive_external("dht11", drive::none);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(Pin, ContentionObserversHearBeginAndEndAfterTheNewLevel)
{
    pin p("PB3");
    std::vector<std::string> heard;
    p.observe([&](bool l) { heard.push_back(l ? "1" : "0"); });
    p.observe_contention([&](bool f) {
        heard.push_back(std::string(f ? "fight" : "peace") + (p.level() ? "@1" : "@0"));
        EXPECT_EQ(p.in_contention(), f);
    });
    p.configure(pin_mode::output, 0, false, pull::up);
    p.set_output(true);
    p.drive_external("dht11", drive::low);
    p.drive_external("dht11", drive::low);  // still fighting: nothing new
    p.set_output(false);                    // both low: the fight is over, the level stays
    p.set_output(true);
    p.drive_external("dht11", drive::pull_up);
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "0", "fight@0", "peace@0", "fight@0", "1", "peace@1"}));
}

TEST(Pin, AlternateFunctionReachesLineOnlyWhenSelected)
{
    pin p("PA2");
    p.configure(pin_mode::output, 0, false, pull::none);
    p.set_output(true);
    p.set_af_output(7, false);
    EXPECT_TRUE(p.level());
    p.configure(pin_mode::alternate, 7, false, pull::up);
    EXPECT_FALSE(p.level());
    EXPECT_FALSE(p.af_input(7, true));
    EXPECT_TRUE(p.af_input(1, true));
}

TEST(Pin, InputFunctionLeavesTheLineToTheOutside)
{
    int contention = 0;
    pin p("PA3");
    p.on_contention([&](const pin&, const std::string&) { ++contention; });
    p.configure(pin_mode::alternate, 7, false, pull::none);  // USART RX: nobody drives AF7 here
    p.drive_external("terminal", drive::high);
    EXPECT_TRUE(p.level());
    p.drive_external("terminal", drive::low);
    EXPECT_FALSE(p.level());
    EXPECT_EQ(contention, 0);
}

TEST(Pin, AnalogModeReadsZeroAndKeepsVoltage)
{
    pin p("PA4");
    p.configure(pin_mode::analog, 0, false, pull::none);
    p.set_voltage(2.5);
    EXPECT_DOUBLE_EQ(p.voltage(), 2.5);
    EXPECT_FALSE(p.input_bit());
}

namespace {
struct plain_block : peripheral {
    register_file regs{"TEST", 0x40000000, {{0x00, "CR", 0x1, 0x0000FFFF, 0x8000FFFF}, {0x04, "SR", 0x80, 0, 0xFF}}};
    std::string_view name() const override { return "TEST"; }
    std::uint32_t read(std::uint32_t o, unsigned s) override { return regs.read(o, s); }
    void write(std::uint32_t o, std::uint32_t v, unsigned s) override { regs.write(o, v, s); }
};
}  // namespace

TEST(RegisterFile, StoresWritableBitsAndRefusesUnknownOnes)
{
    plain_block b;
    b.write(0x00, 0x1234, 4);
    EXPECT_EQ(b.read(0x00, 4), 0x1234u);
    b.write(0x01, 0xAB, 1);  // byte lane 1
    EXPECT_EQ(b.read(0x00, 4), 0xAB34u);
    EXPECT_EQ(b.read(0x01, 1), 0xABu);
    b.write(0x04, 0x00, 4);  // read-only flags stay
    EXPECT_EQ(b.read(0x04, 4), 0x80u);
    try {
        b.write(0x00, 0x00010000, 4);
        FAIL() << "a reserved bit was stored";
    } catch (const bus_error& e) {
        EXPECT_NE(std::string(e.what()).find("TEST_CR (0x40000000)"), std::string::npos) << e.what();
    }
    EXPECT_THROW(b.read(0x08, 4), bus_error);
}

// Status flags kept in the register word, cleared the way their kind says.
TEST(RegisterFile, FlagsClearByTheirAccessKind)
{
    struct row {
        const char* what;
        bool read_first;                  // read the word before the write
        std::uint32_t offset, write, size;
        std::uint32_t expect;             // the stored word after
    };
    // ST: bits 0-3 w1c, 4-7 w0c, 8-11 rc, 12-15 read-only; all set at reset
    const row rows[] = {
        {"1 clears w1c flags only", false, 0, 0x0000FFFF, 4, 0xFFF0},
        {"0 clears w0c flags and leaves w1c ones", false, 0, 0x00000000, 4, 0xFF0F},
        {"a byte write clears only in its byte", false, 1, 0x00, 1, 0xFFFF},
        {"a read clears rc flags", true, 0, 0x0000FFF0, 4, 0xF0FF},
    };
    for (const auto& r : rows) {
        register_file regs{"T", 0x40000000, {{.offset = 0, .name = "ST", .reset = 0xFFFF, .writable = 0, .known = 0xFFFF,
                                              .w1c = 0x000F, .w0c = 0x00F0, .rc = 0x0F00}}};
        if (r.read_first) {
            EXPECT_EQ(regs.read(0, 4), 0xFFFFu) << r.what;
        }
        regs.write(r.offset, r.write, r.size);
        EXPECT_EQ(regs.value(0), r.expect) << r.what;
    }
    register_file regs{"T", 0x40000000, {{.offset = 0, .name = "ST", .reset = 0xF, .writable = 0, .known = 0xF, .rc = 0x3}}};
    EXPECT_EQ(regs.read(1, 1), 0u);   // another byte: the flags stay
    EXPECT_EQ(regs.read(0, 1), 0xFu);
    EXPECT_EQ(regs.read(0, 1), 0xCu);
    EXPECT_THROW(regs.write(0, 0x10, 4), bus_error) << "a reserved bit";
}

TEST(Bus, NamesTheAddressNobodyClaims)
{
    bus bus;
    plain_block b;
    bus.map(0x40000000, 0x400, b);
    EXPECT_EQ(bus.read(0x40000004, 4), 0x80u);
    try {
        bus.read(0x40000400, 4);
        FAIL();
    } catch (const bus_error& e) {
        EXPECT_NE(std::string(e.what()).find("0x40000400"), std::string::npos);
    }
    plain_block other;
    EXPECT_THROW(bus.map(0x400003FC, 8, other), std::logic_error);
}

// The names a mistake may have meant: a letter or two off, two letters
// swapped, or the word that is the end of a longer name; never a guess at a
// short word that looks like everything.
TEST(Names, SuggestsTheCloseNamesAndListsThemAll)
{
    const std::vector<std::string> programs{"level-probe", "knob-probe", "climate-probe", "tint-probe"};
    const std::vector<std::string> controls{"analog.voltage", "analog.digital", "terminal.baud"};
    const struct {
        const char* word;
        const std::vector<std::string>& known;
        const char* kind;
        const char* says;  // what the suggestion starts with
    } cases[] = {
        {"levl-probe", programs, "programs",
         " (did you mean 'level-probe'? programs: level-probe, knob-probe, climate-probe, tint-probe)"},
        {"tnit-probe", programs, "programs", " (did you mean 'tint-probe'? programs: "},
        {"radio", programs, "programs", " (programs: level-probe, knob-probe"},
        {"voltage", controls, "controls", " (did you mean 'analog.voltage'? controls: "},
        {"ab", controls, "controls", " (controls: analog.voltage, analog.digital, terminal.baud)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suggestion(c.word, c.known, c.kind).rfind(c.says, 0), 0u)
            << c.word << ": " << suggestion(c.word, c.known, c.kind);
    EXPECT_EQ(edit_distance("rnu", "run"), 1u);
    EXPECT_TRUE(close_names("di", {"digital", "dht11"}).empty()) << "two letters say too little";
    EXPECT_EQ(suggestion("x", {}, "parts"), "");
}
