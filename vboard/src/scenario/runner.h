// Running scenarios: one on a fresh session, or a suite of files, each run
// in a child process of its own.
#pragma once

#include "scenario/scenario.h"

#include "vboard/cpu.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct step_failure {
    int line = 0;
    std::string message;
};

struct run_result {
    std::string file;
    std::string name;
    std::string frontend;  // "native" or "emulated", as run
    bool passed = false;
    std::vector<step_failure> failures;
    std::vector<std::string> warnings;  // "1.2ms: contention on PA10: ..."
    time_ps virtual_time = 0;
    double wall_seconds = 0;
    std::string console;
};

struct run_options {
    std::vector<std::string> image_dirs;
    std::optional<std::string> trace;  // overrides the scenario's trace:
    bool trace_per_frontend = false;   // NAME.vcd becomes NAME.native.vcd, NAME.emulated.vcd
    bool overwrite_trace = false;      // replace an existing trace file (--force)
    std::optional<std::uint16_t> gdb_port;  // emulated runs wait there for gdb at the reset vector
};

using control_setter = std::function<void(std::string_view target, std::string_view value)>;

// Runs the steps of s on a board that is ready to run; fills in the failures,
// warnings, console and the virtual time.
void run_steps(const scenario& s, board& b, cpu_frontend& cpu, const control_setter& set_control, run_result& result);

// Runs s on a new session in this process with the front-end given.
run_result run_scenario(const scenario& s, frontend_choice frontend, const run_options& options = {});

// The front-ends a scenario runs on: its own frontend: key, else the runner's.
std::vector<frontend_choice> frontends_for(const scenario& s, frontend_request runner_choice);

struct suite_options {
    frontend_request frontend = frontend_request::runner;  // for scenarios that name none
    std::vector<std::string> image_dirs;
    std::optional<std::string> junit;
    double wall_limit_seconds = 600;  // a run taking longer is stopped and failed
    bool isolate = true;              // each run in a child process
    bool overwrite_traces = false;    // --force: scenario traces replace existing files
    std::optional<std::uint16_t> gdb_port;
};

// Loads every file (exit status 2 on the first malformed one, nothing run),
// runs them, prints one line per failure and "N passed, N failed".
// Returns 0 when all passed, else 1.
int run_suite(const std::vector<std::string>& files, const suite_options& options, std::ostream& out,
              std::ostream& err);

// The JUnit XML report of a suite.
std::string junit_report(const std::vector<run_result>& results);

// A run_result as bytes and back: children send theirs down a pipe.
std::string encode(const run_result& r);
std::optional<run_result> decode(std::string_view bytes);

}  // namespace vboard
