// A scenario: a program, its board and parts, and the steps a test takes
// against the running board, read from a YAML file.
#pragma once

#include "vboard/board.h"
#include "vboard/session.h"
#include "vboard/time.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vboard {

// A scenario that cannot run as written; what() is "FILE:LINE: message".
class scenario_error : public std::runtime_error {
public:
    scenario_error(const std::string& file, int line, const std::string& message);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& message() const { return message_; }

private:
    std::string file_;
    int line_;
    std::string message_;
};

inline constexpr time_ps default_wait_timeout = sec(5);

struct delay_step {
    time_ps duration;
};
struct wait_serial_step {
    std::string text;  // literal text, or an ECMAScript regex
    bool regex = false;
    time_ps timeout = default_wait_timeout;
};
struct write_serial_step {
    std::string bytes;
};
struct set_control_step {
    std::string part, control, value;
};
// A pin is named by itself (PA10), or as a part's signal: part-id: analog
// and pin: digital, which the loader turns into the pin the part is on.
struct expect_pin_step {
    std::string pin;
    bool level;
    std::string part_id;
};
struct wait_pin_step {
    std::string pin;
    bool level;
    time_ps timeout = default_wait_timeout;
    std::string part_id;
};
inline constexpr double default_voltage_tolerance = 0.01;
struct expect_voltage_step {
    std::string pin;
    double volts;
    double tolerance = default_voltage_tolerance;
    std::string part_id;
};
struct serial_silence_step {
    time_ps duration;
};

using step_action = std::variant<delay_step, wait_serial_step, write_serial_step, set_control_step, expect_pin_step,
                                 wait_pin_step, serial_silence_step, expect_voltage_step>;

struct step {
    int line = 0;  // 1-based line of the step in its file
    step_action action;
};

// The step's word as written in a file: "wait-serial".
std::string_view step_word(const step_action& a);
// One short line for messages: `wait-serial "S: ON"`.
std::string describe(const step_action& a);

struct control_setting {
    std::string target;  // "part.control"
    std::string value;
    int line = 0;
};

enum class frontend_request { runner, native, emulated, both };

struct part_setting {
    std::string text;  // "dht11:data=PB7"
    int line = 0;
};

struct scenario {
    std::string file;
    std::string name;  // from `name:`, else the file's stem
    std::string program;
    int program_line = 0;
    board_options options;
    frontend_request frontend = frontend_request::runner;
    std::vector<part_setting> parts;            // added to the program's, or moving one
    std::vector<std::string> allow_warnings;    // kinds of warning that do not fail it
    std::vector<control_setting> controls;
    std::optional<std::string> trace;  // relative to the scenario's folder already
    bool trace_overwrite = false;      // else an existing file is not replaced
    int trace_line = 0;
    std::vector<step> steps;
};

// Reads the YAML text; checks its shape, words, durations and value types.
// Throws scenario_error.
scenario parse_scenario(std::string_view text, const std::string& file);

// Checks names against the program's board: the program, its parts and their
// controls and values, the pins. Throws scenario_error.
void check_scenario(const scenario& s);

// parse_scenario then check_scenario on the file's contents.
scenario load_scenario(const std::string& path);

// Bytes as a readable quoted string: "D:12\r\n" with escapes.
std::string quote_bytes(std::string_view bytes, std::size_t max_chars = 60);

}  // namespace vboard
