// Pieces of vboard run and vboard test that are not option parsing.
#pragma once

#include "vboard/board.h"
#include "vboard/programs.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vboard {

// --wall-limit: a duration above 0 ("10s", "2500ms"), in seconds.
double wall_limit_seconds(const std::string& text);

// The warnings a program's README section explains as its firmware's own
// (climate-probe's contention on PB3): counted, and told in one line at the
// end, unless verbose asks for each.
class known_warnings {
public:
    known_warnings(const program_info* program, bool verbose);
    // True when the message is one of them and is only to be counted.
    bool absorbs(const std::string& message);
    // One line per kind seen; 'each' says where each one can be seen.
    std::vector<std::string> summary(std::string_view each = "-v tells each") const;

private:
    std::vector<std::string_view> known_;
    std::vector<std::size_t> counts_;
    std::vector<std::string> first_;
    bool verbose_;
};

// A run that stops on an error (an exception leaving the scope) lets the
// board's own events run on a little, without the processor, so that the
// byte the USART is shifting out reaches the console before the error line.
class finish_wire_on_error {
public:
    explicit finish_wire_on_error(board& b) : board_(b), exceptions_(std::uncaught_exceptions()) {}
    finish_wire_on_error(const finish_wire_on_error&) = delete;
    finish_wire_on_error& operator=(const finish_wire_on_error&) = delete;
    ~finish_wire_on_error();

private:
    board& board_;
    int exceptions_;
};

// A symbolic link to the pseudo-terminal, removed when the run ends.
class pty_link {
public:
    pty_link(const std::string& target, std::string link);
    pty_link(const pty_link&) = delete;
    pty_link& operator=(const pty_link&) = delete;
    ~pty_link();

private:
    std::string link_;
};

// vboard list --board NAME: the models on that board's bus.
void list_board(const std::string& name, std::ostream& out);

}  // namespace vboard
