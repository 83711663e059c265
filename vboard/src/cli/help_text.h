// What vboard's help says beyond each option's line: examples for each
// subcommand and the reference of scenario steps.
#pragma once

#include <string>

namespace vboard {

std::string run_examples();
std::string test_examples();
std::string trace_examples();
std::string list_examples();

// Every step word of a scenario, its keys and its default timeout, and the
// scenario's own keys.
std::string scenario_reference();

}  // namespace vboard
