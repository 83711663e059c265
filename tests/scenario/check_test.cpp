// Names in a scenario checked against the program's own board before any
// run: a typo in a part, control, value or pin is a FILE:LINE error.
#include "scenario/scenario.h"

#include <gtest/gtest.h>

using namespace vboard;

TEST(Check, AcceptsLevelProbesPartsControlsAndPins)
{
    const scenario s = parse_scenario(R"(program: level-probe
controls: {analog.voltage: 1.2V, analog.digital: low, terminal.baud: 9600}
steps:
  - set-control: {part: analog, control: voltage, value: 3.3}
  - expect-pin: {pin: PA10, value: 0}
  - wait-pin: {pin: PA4, value: 1}
)",
                                      "ok.yaml");
    EXPECT_NO_THROW(check_scenario(s));

    // a part added and the analog module moved to other pins, with their controls
    EXPECT_NO_THROW(check_scenario(parse_scenario(R"(program: level-probe
parts: [dht11:data=PB7, "analog:analog=PA0,digital=PA1"]
allow-warnings: [contention]
controls: {dht11.temperature: 21.5, analog.voltage: 1}
steps:
  - expect-pin: {pin: PB7, value: 1}
)",
                                                  "moved.yaml")));
}

TEST(Check, RejectsNamesTheBoardDoesNotHave)
{
    const struct {
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"program: level-prob\nsteps: [{delay: 1ms}]\n", 1, "unknown program 'level-prob' (did you mean 'level-probe'? programs: level-probe"},
        {"program: level-probe\ncontrols:\n  knob.detents: 3\nsteps: [{delay: 1ms}]\n", 3,
         "no part 'knob' on the board of level-probe (parts: "},
        {"program: level-probe\ncontrols:\n  analog.current: 3\nsteps: [{delay: 1ms}]\n", 3,
         "analog has no control 'current'"},
        {"program: level-probe\ncontrols:\n  analog.voltage: 5\nsteps: [{delay: 1ms}]\n", 3, "analog.voltage: "},
        {"program: level-probe\nsteps:\n  - delay: 1ms\n  - set-control: {part: analog, control: voltage, value: lots}\n",
         4, "analog.voltage: "},
        {"program: level-probe\nsteps:\n  - set-control: {part: analog, control: digital, value: 0.5}\n", 3,
         "analog.digital: "},
        {"program: level-probe\nsteps:\n  - expect-pin: {pin: PH15, value: 1}\n", 3, "has no pin PH15"},
        {"program: level-probe\nparts: [dht11:data=PB3, dht11:data=PB7]\nsteps: [{delay: 1ms}]\n", 2,
         "two dht11 parts"},
        // the part a scenario adds takes controls; a moved one keeps its name
        {"program: level-probe\nparts: [dht11:data=PB7]\ncontrols:\n  dht11.humidity: 300\nsteps: [{delay: 1ms}]\n",
         4, "dht11.humidity: '300' is outside"},
    };
    for (const auto& c : cases) {
        try {
            check_scenario(parse_scenario(c.text, "c.yaml"));
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const scenario_error& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.message().find(c.says), std::string::npos) << e.what();
        }
    }
}
