// Steps against a timeline: what a wait sees, where the next wait starts
// looking, when a timeout fires and what its message says, which failures
// end the scenario.
#include "fake_board.h"
#include "scenario/runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vboard;
using namespace vboard::testing;

namespace {

struct fixture {
    board b{"stm32f302r8", {}};
    clock_only_cpu cpu{b};
    std::vector<std::string> controls_set;

    run_result run(const std::string& steps_yaml, const std::string& head = "")
    {
        const scenario s = parse_scenario("program: fake\n" + head + "steps:\n" + steps_yaml, "t.yaml");
        run_result r;
        run_steps(
            s, b, cpu,
            [this](std::string_view t, std::string_view v) {
                if (v == "bad")
                    throw std::invalid_argument("value 'bad' is not a voltage");
                controls_set.push_back(std::string(t) + "=" + std::string(v));
            },
            r);
        return r;
    }
};

std::string failures_of(const run_result& r)
{
    std::string out;
    for (const auto& f : r.failures)
        out += std::to_string(f.line) + ": " + f.message + "\n";
    return out;
}

}  // namespace

TEST(WaitSerial, SeesTextPrintedWhileWaitingAndStopsRightAfterIt)
{
    fixture f;
    print_at(f.b, ms(300), "\r\nD:100   S: ON\r\n");
    const auto r = f.run("  - wait-serial: 'S: ON'\n");
    EXPECT_TRUE(r.passed) << failures_of(r);
    // "S: ON" ends with the 14th byte; the wait returns there, not at its timeout
    EXPECT_LT(r.virtual_time, ms(300) + us(87) * 15);
    EXPECT_GE(r.virtual_time, ms(300) + us(86) * 13);
}

TEST(WaitSerial, FindsTextPrintedBeforeTheWaitStarted)
{
    fixture f;
    print_at(f.b, ms(10), "ready\r\n");
    const auto r = f.run("  - delay: 100ms\n  - wait-serial: ready\n");
    EXPECT_TRUE(r.passed) << failures_of(r);
    EXPECT_EQ(r.virtual_time, ms(100));
}

TEST(WaitSerial, EachMatchStartsAfterThePreviousOne)
{
    // One "tick" printed: a second wait for it must not match the same bytes.
    fixture f;
    print_at(f.b, ms(1), "tick\r\n");
    const auto r = f.run("  - wait-serial: tick\n  - wait-serial: {text: tick, timeout: 50ms}\n");
    ASSERT_EQ(r.failures.size(), 1u) << failures_of(r);
    EXPECT_EQ(r.failures[0].line, 4);
}

TEST(WaitSerial, TextSplitAcrossThePreviousMatchIsNotFound)
{
    // "AB" printed; after matching "A" only "B" is left to search.
    fixture f;
    print_at(f.b, ms(1), "AB");
    const auto r = f.run("  - wait-serial: A\n  - wait-serial: {text: AB, timeout: 10ms}\n");
    EXPECT_FALSE(r.passed);
}

TEST(WaitSerial, TimeoutSaysVirtualTimeAndLastLineAndEndsTheScenario)
{
    fixture f;
    print_at(f.b, ms(5), "\r\nD:4095      A:3.299   S: OFF\r\n");
    const auto r = f.run("  - wait-serial: {text: 'S: ON', timeout: 250ms}\n"
                         "  - expect-pin: {pin: PA10, value: 1}\n");
    ASSERT_EQ(r.failures.size(), 1u) << "the expect-pin after a failed wait does not run:\n" << failures_of(r);
    EXPECT_EQ(r.failures[0].line, 3);
    EXPECT_EQ(r.failures[0].message, "wait-serial \"S: ON\": not seen within 250ms (at 250ms; last console line "
                                     "\"D:4095      A:3.299   S: OFF\")");
    EXPECT_EQ(r.virtual_time, ms(250));
}

TEST(WaitSerial, TimeoutWithNothingPrintedSaysSo)
{
    fixture f;
    const auto r = f.run("  - wait-serial: hello\n");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].message.find("not seen within 5s (at 5s; nothing printed yet)"), std::string::npos)
        << r.failures[0].message;
}

TEST(WaitSerial, RegexMatchesAndMovesThePastTheMatch)
{
    fixture f;
    print_at(f.b, ms(1), "\r\nD:1241      A:1.000   S: OFF\r\n");
    print_at(f.b, ms(1001), "\r\nD:1242      A:1.001   S: OFF\r\n");
    const auto r = f.run("  - wait-serial: {regex: 'D:12\\d\\d +A:1\\.00[01]'}\n"
                         "  - wait-serial: {regex: 'D:1242 '}\n"
                         "  - wait-serial: {regex: 'D:1241', timeout: 1s}\n");
    ASSERT_EQ(r.failures.size(), 1u) << failures_of(r);
    EXPECT_EQ(r.failures[0].line, 5);
}

TEST(WaitSerial, RegexAnchorsAtThePreviousMatchNotAtEveryPosition)
{
    // ^ means the start of the console only before the first match.
    fixture f;
    print_at(f.b, ms(1), "ab");
    const auto r = f.run("  - wait-serial: a\n  - wait-serial: {regex: '^b', timeout: 10ms}\n");
    EXPECT_FALSE(r.passed);
}

TEST(WaitSerial, RegexThatWouldBacktrackEndsAtItsTimeoutOverLongOutput)
{
    // 40 KB of near-misses printed while waiting: a backtracking engine
    // recursed per byte here (a stack overflow) or re-searched all the text
    // at every byte. Each wait must simply run out at its timeout.
    const struct {
        const char* regex;
        std::string console;
    } cases[] = {
        {"(a|aa)*c", std::string(40'000, 'a')},
        {"(x+x+)+y", std::string(40'000, 'x')},
        {"(?s)Q.*Z", "Q" + std::string(40'000, '.')},
        {"(\\w+\\s*){20}!", std::string(40'000, 'w')},
    };
    for (const auto& c : cases) {
        fixture f;
        print_at(f.b, ms(1), c.console);
        const auto r = f.run(std::string("  - wait-serial: {regex: '") + c.regex + "', timeout: 4s}\n");
        ASSERT_EQ(r.failures.size(), 1u) << c.regex;
        EXPECT_NE(r.failures[0].message.find("not seen within 4s (at 4s;"), std::string::npos) << r.failures[0].message;
    }
}

TEST(WaitSerial, RegexLongerThanTheWindowSaysSoAtItsTimeout)
{
    // 17000 bytes between the marks: the text is there, but no wait follows a match that long
    fixture f;
    print_at(f.b, ms(1), "<" + std::string(17'000, '.') + ">");
    const auto r = f.run("  - wait-serial: {regex: '<[^>]*>', timeout: 3s}\n");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].message.find("a match spans more than the last 16384 bytes of console"), std::string::npos)
        << r.failures[0].message;
}

TEST(WaitSerial, RegexMatchWhileWaitingStopsAtItsLastByte)
{
    // The match ends with byte 1000, the '|'; the next wait starts after it,
    // whether the text came before the wait or during it.
    const time_ps byte_1000 = ms(1) + ns(86'806) * 999;
    for (const bool printed_first : {false, true}) {
        fixture f;
        print_at(f.b, ms(1), std::string(990, '-') + "Rot:12345|Rot:7");
        const std::string wait = std::string(printed_first ? "  - delay: 1s\n" : "") +
                                 "  - wait-serial: {regex: 'Rot:\\d+\\|'}\n";
        const auto alone = f.run(wait);
        EXPECT_TRUE(alone.passed) << failures_of(alone);
        if (!printed_first) {
            EXPECT_GE(alone.virtual_time, byte_1000);
            EXPECT_LT(alone.virtual_time, byte_1000 + ns(86'806));
        }
        fixture g;
        print_at(g.b, ms(1), std::string(990, '-') + "Rot:12345|Rot:7");
        const auto r = g.run(wait + "  - wait-serial: Rot:7\n  - wait-serial: {text: '|', timeout: 5ms}\n");
        ASSERT_EQ(r.failures.size(), 1u) << failures_of(r);
        EXPECT_NE(r.failures[0].message.find("\"|\""), std::string::npos) << failures_of(r);
    }
}

TEST(Pins, ExpectPinFailureIsReportedAndTheScenarioGoesOn)
{
    fixture f;
    level_at(f.b, ms(10), "PA10", true);
    const auto r = f.run("  - expect-pin: {pin: PA10, value: 1}\n"
                         "  - delay: 20ms\n"
                         "  - expect-pin: {pin: PA10, value: 0}\n"
                         "  - expect-pin: {pin: PA10, value: high}\n");
    EXPECT_EQ(failures_of(r), "3: expect-pin PA10=1: PA10 is 0 at 0ps\n"
                              "5: expect-pin PA10=0: PA10 is 1 at 20ms\n");
}

// Within the tolerance on either side passes; beyond it fails with the volts
// the pin had; a digital pin reads as its rail.
TEST(Pins, ExpectVoltageComparesWithinTheTolerance)
{
    fixture f;
    f.b.pin_at("PA4").set_voltage(1.65);
    const auto r = f.run("  - expect-voltage: {pin: PA4, value: 1.66}\n"
                         "  - expect-voltage: {pin: PA4, value: 1.64, tolerance: 0.02}\n"
                         "  - expect-voltage: {pin: PA4, value: 1.7}\n"
                         "  - expect-voltage: {pin: PA5, value: 0}\n");
    EXPECT_EQ(failures_of(r), "5: expect-voltage PA4=1.7 V +- 0.01 V: PA4 is 1.65 V, not 1.7 V +- 0.01 V at 0ps\n");
}

TEST(Pins, WaitPinReturnsAtTheEdge)
{
    fixture f;
    level_at(f.b, us(1500), "PB3", true);
    const auto r = f.run("  - wait-pin: {pin: PB3, value: 1, timeout: 30ms}\n");
    EXPECT_TRUE(r.passed) << failures_of(r);
    EXPECT_EQ(r.virtual_time, us(1500));
}

TEST(Pins, WaitPinAlreadyAtTheLevelTakesNoTime)
{
    fixture f;
    const auto r = f.run("  - wait-pin: {pin: PB3, value: 0, timeout: 30ms}\n");
    EXPECT_TRUE(r.passed) << failures_of(r);
    EXPECT_EQ(r.virtual_time, 0u);
}

TEST(Pins, WaitPinTimeoutNamesTheLevelItStayedAt)
{
    fixture f;
    level_at(f.b, ms(40), "PB3", true);
    const auto r = f.run("  - wait-pin: {pin: PB3, value: 1, timeout: 30ms}\n");
    EXPECT_EQ(failures_of(r), "3: wait-pin PB3=1: PB3 stayed 0 for 30ms (at 30ms)\n");
}

TEST(Silence, PassesWhenQuietAndFailsAtTheFirstByteKeepingItsLength)
{
    const struct {
        time_ps print_at;
        bool passes;
    } cases[] = {{ms(951), true}, {ms(300), false}};
    for (const auto& c : cases) {
        fixture f;
        print_at(f.b, c.print_at, "x");
        const auto r = f.run("  - delay: 50ms\n  - expect-serial-silence: 900ms\n");
        EXPECT_EQ(r.passed, c.passes) << failures_of(r);
        EXPECT_EQ(r.virtual_time, ms(950)) << "the step lasts its full length either way";
        if (!c.passes) {
            EXPECT_EQ(failures_of(r), "4: expect-serial-silence 900ms: \"x\" printed at 300ms, 250ms into the silence\n");
        }
    }
}

TEST(Silence, AByteRightAtTheEndFollowsTheSilenceAndIsLeftForTheNextWait)
{
    fixture f;
    print_at(f.b, ms(20), "ok");
    const auto r = f.run("  - expect-serial-silence: 20ms\n  - wait-serial: {text: ok, timeout: 1ms}\n");
    EXPECT_TRUE(r.passed) << failures_of(r);
}

TEST(Controls, SetControlReachesThePartAndABadValueFailsTheStep)
{
    fixture f;
    const auto r = f.run("  - set-control: {part: analog, control: voltage, value: 1.2}\n"
                         "  - set-control: {part: analog, control: voltage, value: bad}\n"
                         "  - delay: 1ms\n");
    EXPECT_EQ(f.controls_set, std::vector<std::string>{"analog.voltage=1.2"});
    EXPECT_EQ(failures_of(r), "4: set-control analog.voltage=bad: value 'bad' is not a voltage\n");
    EXPECT_EQ(r.virtual_time, 0u);
}

TEST(Runs, AProgramWhoseTimeStopsFailsInsteadOfHanging)
{
    fixture f;
    f.cpu.freeze();
    const auto r = f.run("  - wait-serial: never\n");
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].message.find("time stopped"), std::string::npos) << r.failures[0].message;
}

TEST(Runs, ARunErrorEndsTheScenarioAtItsStep)
{
    fixture f;
    f.b.sched().at(ms(5), [] { throw run_error("read of unmodelled 0x40000400"); });
    const auto r = f.run("  - delay: 1ms\n  - delay: 10ms\n  - delay: 10ms\n");
    ASSERT_EQ(r.failures.size(), 1u) << failures_of(r);
    EXPECT_EQ(r.failures[0].line, 4);
    EXPECT_NE(r.failures[0].message.find("0x40000400"), std::string::npos);
}

TEST(Runs, AWarningFailsTheStepItCameInUnlessItsKindIsAllowed)
{
    const struct {
        const char* allow;
        const char* kind;
        bool passes;
    } cases[] = {
        {"", "contention", false},
        {"allow-warnings: [contention]\n", "contention", true},
        {"allow-warnings: [contention]\n", "peripheral", false},
        {"allow-warnings: [framing, peripheral]\n", "peripheral", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allow) + c.kind);
        fixture f;
        for (time_ps t : {ms(2), ms(3), ms(7)})
            f.b.sched().at(t, [&f, &c] { f.b.warn(c.kind, "contention on PA10"); });
        const auto r = f.run("  - delay: 5ms\n  - delay: 5ms\n", c.allow);
        EXPECT_EQ(r.passed, c.passes) << failures_of(r);
        EXPECT_EQ(r.warnings, (std::vector<std::string>{"2ms: contention on PA10", "3ms: contention on PA10",
                                                        "7ms: contention on PA10"}));
        if (!c.passes) {
            // the same message fails once, in the step it came in
            ASSERT_EQ(r.failures.size(), 1u) << failures_of(r);
            EXPECT_EQ(r.failures[0].line, c.allow[0] ? 4 : 3);
            EXPECT_NE(r.failures[0].message.find("warning at 2ms: contention on PA10 (allow-warnings: [" +
                                                 std::string(c.kind) + "]"),
                      std::string::npos)
                << r.failures[0].message;
        }
    }
}

TEST(Runs, AWarningAtEveryStepOfALongRunIsKeptBoundedThenCounted)
{
    fixture f;
    for (int i = 0; i < 5000; ++i)
        f.b.sched().at(us(10) * (i + 1), [&f] { f.b.warn("contention on PB3"); });
    const auto r = f.run("  - delay: 1s\n");
    ASSERT_EQ(r.warnings.size(), 1001u);
    EXPECT_EQ(r.warnings.front(), "10us: contention on PB3");
    EXPECT_EQ(r.warnings.back(), "4000 more warnings");
}
