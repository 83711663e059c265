// Scenario files: what each step word reads into, and every way a file can be
// wrong, each with the line the author has to look at.
#include "cli/help_text.h"
#include "scenario/scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vboard;

namespace {

scenario parse(const std::string& text) { return parse_scenario(text, "s.yaml"); }

}  // namespace

TEST(Loader, TracePathIsTheScenarioFoldersAndOverwritingIsAsked)
{
    const struct {
        const char* file;
        const char* trace;
        const char* path;
        bool overwrite;
    } cases[] = {
        {"s.yaml", "out.vcd", "out.vcd", false},
        {"tests/lp/s.yaml", "out.vcd", "tests/lp/out.vcd", false},
        {"tests/lp/s.yaml", "../traces/out.vcd", "tests/lp/../traces/out.vcd", false},
        {"tests/lp/s.yaml", "/tmp/out.vcd", "/tmp/out.vcd", false},
        {"tests/lp/s.yaml", "{file: out.vcd, overwrite: true}", "tests/lp/out.vcd", true},
    };
    for (const auto& c : cases) {
        const scenario s =
            parse_scenario(std::string("program: p\ntrace: ") + c.trace + "\nsteps: [{delay: 1ms}]\n", c.file);
        EXPECT_EQ(s.trace, c.path) << c.trace;
        EXPECT_EQ(s.trace_overwrite, c.overwrite) << c.trace;
        EXPECT_EQ(s.trace_line, 2);
    }
}

TEST(Loader, ReadsEveryStepWordWithItsLine)
{
    const scenario s = parse(R"(name: analog sweep
program: level-probe
board: {hse: absent}
frontend: both
controls:
  analog.voltage: 1.65
  analog.digital: low
trace: out.vcd
steps:
  - delay: 250ms
  - wait-serial: "S: ON"
  - wait-serial: {regex: 'D:\d+', timeout: 2s}
  - write-serial: "y\r"
  - write-serial: {bytes: [0x79, 255, 0]}
  - set-control: {part: analog, control: voltage, value: 1.2}
  - expect-pin: {pin: PA10, value: 1}
  - wait-pin: {pin: PB3, value: low, timeout: 30ms}
  - expect-serial-silence: 900ms
)");
    EXPECT_EQ(s.name, "analog sweep");
    EXPECT_EQ(s.program, "level-probe");
    EXPECT_EQ(s.program_line, 2);
    EXPECT_FALSE(s.options.hse_present);
    EXPECT_EQ(s.frontend, frontend_request::both);
    ASSERT_EQ(s.controls.size(), 2u);
    EXPECT_EQ(s.controls[0].target, "analog.voltage");
    EXPECT_EQ(s.controls[0].value, "1.65");
    EXPECT_EQ(s.controls[1].line, 7);
    EXPECT_EQ(s.trace, "out.vcd");
    ASSERT_EQ(s.steps.size(), 9u);

    std::vector<int> lines;
    for (const auto& st : s.steps)
        lines.push_back(st.line);
    EXPECT_EQ(lines, (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18}));

    EXPECT_EQ(std::get<delay_step>(s.steps[0].action).duration, ms(250));
    const auto& w1 = std::get<wait_serial_step>(s.steps[1].action);
    EXPECT_EQ(w1.text, "S: ON");
    EXPECT_FALSE(w1.regex);
    EXPECT_EQ(w1.timeout, sec(5)) << "every wait has a timeout, 5 s unless given";
    const auto& w2 = std::get<wait_serial_step>(s.steps[2].action);
    EXPECT_TRUE(w2.regex);
    EXPECT_EQ(w2.text, "D:\\d+");
    EXPECT_EQ(w2.timeout, sec(2));
    EXPECT_EQ(std::get<write_serial_step>(s.steps[3].action).bytes, "y\r");
    EXPECT_EQ(std::get<write_serial_step>(s.steps[4].action).bytes, std::string("y\xff\0", 3));
    const auto& sc = std::get<set_control_step>(s.steps[5].action);
    EXPECT_EQ(sc.part + "." + sc.control + "=" + sc.value, "analog.voltage=1.2");
    EXPECT_TRUE(std::get<expect_pin_step>(s.steps[6].action).level);
    const auto& wp = std::get<wait_pin_step>(s.steps[7].action);
    EXPECT_EQ(wp.pin, "PB3");
    EXPECT_FALSE(wp.level);
    EXPECT_EQ(wp.timeout, ms(30));
    EXPECT_EQ(std::get<serial_silence_step>(s.steps[8].action).duration, ms(900));
}

TEST(Loader, NameDefaultsToTheFileStem)
{
    EXPECT_EQ(parse_scenario("program: p\nsteps: [{delay: 1ms}]\n", "dir/first-line.yaml").name, "first-line");
}

TEST(Loader, RejectsMalformedFilesAtTheirLine)
{
    const struct {
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"program: p\nsteps:\n  - delay: 250\n", 3, "needs a unit"},
        {"program: p\nsteps:\n  - delay: 3h\n", 3, "unknown unit"},
        {"program: p\nsteps:\n  - delay: [1ms]\n", 3, "single value"},
        {"program: p\nsteps:\n  - delay:\n", 3, "has no value"},
        {"program: p\nsteps:\n  - wait-serail: x\n", 3, "did you mean 'wait-serial'"},
        {"program: p\nsteps:\n  - blink: x\n", 3, "unknown step 'blink' (known: delay, wait-serial"},
        {"program: p\nsteps:\n  - delay\n", 3, "unknown step 'delay'"},
        {"program: p\nsteps:\n  - {delay: 1ms, wait-serial: x}\n", 3, "one word and its value"},
        {"program: p\nsteps:\n  - wait-serial: {text: a, timeout: 2}\n", 3, "needs a unit"},
        {"program: p\nsteps:\n  - wait-serial: {text: a, regex: b}\n", 3, "one of 'text' or 'regex'"},
        {"program: p\nsteps:\n  - wait-serial: {timeout: 1s}\n", 3, "one of 'text' or 'regex'"},
        {"program: p\nsteps:\n  - wait-serial: {text: a, timout: 1s}\n", 3, "no key 'timout'"},
        {"program: p\nsteps:\n  - wait-serial: {regex: 'a(b'}\n", 3, "does not compile"},
        {"program: p\nsteps:\n  - wait-serial: {regex: '((a{100}){100}){100}'}\n", 3, "invalid repetition size"},
        {"program: p\nsteps:\n  - wait-serial: {regex: 'a{1001}'}\n", 3, "invalid repetition size"},
        {"program: p\nsteps:\n  - wait-serial: {regex: '[^>]{1000}[^>]{1000}>'}\n", 3, "regex is too large to follow"},
        {"program: p\nsteps:\n  - wait-serial: {regex: '(a)\\1'}\n", 3, "invalid escape sequence"},
        {"program: p\nsteps:\n  - wait-serial: {regex: 'a(?=b)'}\n", 3, "does not compile"},
        {"program: p\nsteps:\n  - wait-serial: ''\n", 3, "some text"},
        {"program: p\nsteps:\n  - write-serial: {bytes: [1, 256]}\n", 3, "'256' is not a number 0 to 255"},
        {"program: p\nsteps:\n  - write-serial: {bytes: 7}\n", 3, "list of numbers"},
        {"program: p\nsteps:\n  - set-control: {part: analog, control: voltage}\n", 3, "needs 'value'"},
        {"program: p\nsteps:\n  - set-control: analog.voltage=1\n", 3, "must be a map"},
        {"program: p\nsteps:\n  - expect-pin: {pin: PA10, value: 2}\n", 3, "must be 0 or 1"},
        {"program: p\nsteps:\n  - expect-pin: {pin: A10, value: 1}\n", 3, "not a pin name"},
        {"program: p\nsteps:\n  - expect-pin: {pin: PA16, value: 1}\n", 3, "not a pin name"},
        {"program: p\nsteps:\n  - wait-pin: {pin: PB3, value: 1, timeout: soon}\n", 3, "has no number"},
        {"program: p\nsteps:\n  - expect-serial-silence: 900\n", 3, "needs a unit"},
        {"program: p\nsteps:\n  - set-control: {part: a, part-id: a, control: c, value: 1}\n", 3,
         "one of 'part' or 'part-id'"},
        {"program: p\nsteps:\n  - expect-voltage: {pin: PA4, value: high}\n", 3, "must be volts"},
        {"program: p\nsteps:\n  - expect-voltage: {pin: PA4, value: 1.2, tolerance: -1}\n", 3, "must be volts"},
        {"program: level-probe\nsteps:\n  - expect-pin: {part-id: anlog, pin: digital, value: 1}\n", 3,
         "no part 'anlog' on the board of level-probe (did you mean 'analog'?"},
        {"program: level-probe\nsteps:\n  - wait-pin: {part-id: analog, pin: digitl, value: 1}\n", 3,
         "analog has no signal 'digitl' (did you mean 'digital'?"},
        {"program: p\nprogram: q\nsteps: [{delay: 1ms}]\n", 2, "given twice"},
        {"program: p\nstep:\n  - delay: 1ms\n", 2, "did you mean 'steps'"},
        {"program: p\nboard: {hse: maybe}\nsteps: [{delay: 1ms}]\n", 2, "'present' or 'absent'"},
        {"program: p\nboard: {clock: 8MHz}\nsteps: [{delay: 1ms}]\n", 2, "no key 'clock'"},
        {"program: p\nfrontend: qemu\nsteps: [{delay: 1ms}]\n", 2, "native, emulated or both"},
        {"program: p\ncontrols:\n  voltage: 1\nsteps: [{delay: 1ms}]\n", 3, "not PART.CONTROL"},
        {"program: p\ncontrols: [a.b]\nsteps: [{delay: 1ms}]\n", 2, "must be a map"},
        {"program: p\nversion: 2\nsteps: [{delay: 1ms}]\n", 2, "version 1"},
        {"program: p\nparts: dht11:data=PB7\nsteps: [{delay: 1ms}]\n", 2, "must be a list"},
        {"program: p\nparts:\n  - dht11:data=PB7\n  - dht12:data=PB8\nsteps: [{delay: 1ms}]\n", 4,
         "unknown part 'dht12' (did you mean 'dht11'? parts: analog, dht11"},
        {"program: p\nparts: [dht11:clk=PB7]\nsteps: [{delay: 1ms}]\n", 2, "dht11 has no signal 'clk'"},
        {"program: p\nparts: [dht11:data=PB17]\nsteps: [{delay: 1ms}]\n", 2, "'PB17' is not a pin"},
        {"program: p\nparts: [dht11]\nsteps: [{delay: 1ms}]\n", 2, "dht11:data=PIN"},
        {"program: p\nparts: [\"encoder:a=PB4,b=PB5\"]\nsteps: [{delay: 1ms}]\n", 2, "needs switch=PIN"},
        {"program: p\nallow-warnings: contention\nsteps: [{delay: 1ms}]\n", 2, "must be a list"},
        {"program: p\nallow-warnings: [contentoin]\nsteps: [{delay: 1ms}]\n", 2, "did you mean 'contention'"},
        {"program: p\nallow-warnings: [noise]\nsteps: [{delay: 1ms}]\n", 2, "(known: contention, framing"},
        {"program: p\ntrace: {overwrite: true}\nsteps: [{delay: 1ms}]\n", 2, "needs 'file'"},
        {"program: p\ntrace: {file: a.vcd, replace: true}\nsteps: [{delay: 1ms}]\n", 2, "no key 'replace'"},
        {"program: p\nsteps: {delay: 1ms}\n", 2, "must be a list"},
        {"program: p\nsteps: []\n", 1, "no steps"},
        {"steps:\n  - delay: 1ms\n", 1, "no program"},
        {"- delay: 1ms\n", 1, "is a map"},
        {"program: p\nsteps:\n  - delay: 1ms\n   bad indent: [\n", 4, "YAML"},
        {"program: p\nsteps: [delay: 1ms\n", 3, "YAML: end of sequence flow not found"},
        {"program: p\n  name: q\nsteps: []\n", 2, "YAML: illegal map value"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.text);
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const scenario_error& e) {
            EXPECT_EQ(e.line(), c.line) << e.what() << "\n---\n" << c.text;
            EXPECT_NE(e.message().find(c.says), std::string::npos) << e.what() << "\n---\n" << c.text;
            EXPECT_EQ(std::string(e.what()).rfind("s.yaml:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(Loader, DeepNestingIsAnErrorNotACrash)
{
    const std::string deep = "program: p\nsteps: " + std::string(20000, '[') + "\n";
    EXPECT_THROW(parse(deep), scenario_error);
}

TEST(Loader, MissingFileIsAnErrorAtLineOne)
{
    try {
        load_scenario("no/such/file.yaml");
        ADD_FAILURE();
    } catch (const scenario_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("no/such/file.yaml:1: ", 0), 0u) << e.what();
    }
}

TEST(Describe, ShowsBytesEscaped)
{
    EXPECT_EQ(describe(write_serial_step{std::string("y\r\n\x01\"", 5)}), R"(write-serial "y\r\n\x01\"")");
    EXPECT_EQ(describe(wait_serial_step{"D:\\d+", true}), R"(wait-serial regex "D:\\d+")");
}

// vboard test --help-steps names every step the loader takes, and each
// example it shows is a step the loader accepts as written.
TEST(StepReference, NamesEveryStepAndItsExamplesLoad)
{
    const std::string reference = scenario_reference();
    std::string known;
    try {
        parse("program: p\nsteps:\n  - zzzzzzzzzz: 1\n");
        FAIL() << "an unknown step was accepted";
    } catch (const scenario_error& e) {
        const std::string m = e.message();
        ASSERT_NE(m.find("(known: "), std::string::npos) << m;
        known = m.substr(m.find("(known: ") + 8);
        known.pop_back();
    }
    std::stringstream words(known);
    for (std::string w; std::getline(words, w, ',');) {
        w.erase(0, w.find_first_not_of(' '));
        EXPECT_NE(reference.find("  - " + w + ": "), std::string::npos) << w << " is not in:\n" << reference;
    }
    std::stringstream lines(reference);
    int examples = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  - ", 0) != 0)
            continue;
        const std::string example = line.substr(0, line.find("  ", 4));  // up to the comment
        EXPECT_NO_THROW(parse("program: level-probe\nsteps:\n" + example + "\n")) << example;
        ++examples;
    }
    EXPECT_GT(examples, 0);
}
