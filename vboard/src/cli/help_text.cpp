#include "cli/help_text.h"

#include "scenario/scenario.h"

#include <cstdio>

namespace vboard {

std::string run_examples()
{
    return R"(
Examples:
  vboard run level-probe --for 3s --set analog.voltage=1.65
  vboard run knob-probe --for 2s --set encoder.turn=+10 --set encoder.switch=double_click
  vboard run level-probe --for 3s --trace run.vcd          # then: vboard trace run.vcd --svg run.svg
  vboard run level-probe --pty /tmp/board                  # picocom -b 115200 /tmp/board
  vboard run --elf my.elf --board stm32f302r8 --part dht11:data=PB3 --for 2s
Several values: repeat the option (--set a.b=1 --set c.d=2, --part ..., --images ...).
)";
}

std::string test_examples()
{
    return R"(
Examples:
  vboard test tests/programs/level-probe/*.yaml --frontend both --junit report.xml
  vboard test --help-steps                                 # every step and key
Exit status: 0 all passed, 1 a scenario failed, 2 a file is malformed.
)";
}

std::string trace_examples()
{
    return R"(
Examples:
  vboard trace run.vcd --svg first-line.svg --from 4.4ms --to 7.4ms --uart PA2
  vboard trace run.vcd --svg pins.svg --pins PA10,PA4      # or --pins PA10 --pins PA4
A signal is named by its pin (PA2) or in full (PA2_terminal_tx).
)";
}

std::string list_examples()
{
    return R"(
Examples:
  vboard list                      # every program: board, pins, parts and their controls
  vboard list knob-probe           # just that program
  vboard list --parts              # every kind of part, for --part
  vboard list --board stm32f302r8  # the chip: every block, its model or none, IRQs, enable bits, pins
)";
}

std::string scenario_reference()
{
    const std::string wait = format_time(default_wait_timeout);
    std::string kinds;
    for (auto k : warning_kinds)
        kinds += (kinds.empty() ? "" : ", ") + std::string(k);
    char tolerance[32];
    std::snprintf(tolerance, sizeof tolerance, "%g V", default_voltage_tolerance);
    return "A scenario (YAML) has these keys:\n"
           "  program: NAME             the program to run (vboard list)\n"
           "  board: {hse: absent}      the board's options; hse is present by default\n"
           "  frontend: both            native, emulated or both; default: vboard test --frontend, else automatic\n"
           "  parts: [dht11:data=PB7]   parts added, or moved from the program's pins\n"
           "  controls: {analog.voltage: 1.2}   controls set before the start\n"
           "  allow-warnings: [contention]      kinds of warning that do not fail a step\n"
           "                            (" + kinds + ")\n"
           "  trace: run.vcd            write a trace of the run\n"
           "  name:, author:, version: 1   for the reader\n"
           "  steps: [...]              in order; the first failure ends the scenario\n"
           "\n"
           "Steps (durations take s, ms, us, ns; 0 alone is no time):\n"
           "  - delay: 250ms\n"
           "  - wait-serial: \"S: ON\\r\\n\"          or {text: ..., timeout: 1s} or {regex: ..., timeout: 1s};\n"
           "                                    matches after the previous match; timeout " + wait + "\n"
           "  - write-serial: \"y\"                 or {bytes: [0x79, 13]}\n"
           "  - set-control: {part: analog, control: voltage, value: 1.2}      (part-id: as Wokwi spells it)\n"
           "  - expect-pin: {pin: PA10, value: 1}                  value 0, 1, low or high\n"
           "  - expect-pin: {part-id: analog, pin: digital, value: 1}   a part's signal, wherever it is\n"
           "  - wait-pin: {pin: PB3, value: 0, timeout: 30ms}      timeout " + wait + "\n"
           "  - expect-voltage: {pin: PA4, value: 1.65, tolerance: 0.01}   volts; tolerance " + tolerance + "\n"
           "  - expect-serial-silence: 900ms       nothing printed for this long\n";
}

}  // namespace vboard
