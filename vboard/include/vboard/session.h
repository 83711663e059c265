// A run of one program on one board: the board, its parts, the CPU
// front-end, and the controls set before the start.
#pragma once

#include "vboard/board.h"
#include "vboard/cpu.h"
#include "vboard/debug.h"
#include "vboard/programs.h"

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class frontend_choice { automatic, native, emulated };

struct session_config {
    std::string program;                    // a name from programs()
    frontend_choice frontend = frontend_choice::automatic;
    std::optional<std::string> elf;         // an explicit ARM image
    // With elf: the board it is for. A board goes by the name of its chip
    // ("stm32f302r8"): the chip with the board's crystal and pins around it.
    std::optional<std::string> board;
    board_options options;
    std::vector<std::string> parts;         // "dht11:data=PB7": added to the defaults, or moving one
    std::vector<std::pair<std::string, std::string>> controls;  // "part.control" = value
    std::vector<std::string> image_dirs;    // searched before the defaults
    // Hears the board's warnings from the start, those of the controls too.
    std::function<void(time_ps, const std::string&)> on_warning;
    bool tolerate_unmodelled = false;       // warn once per address and go on, instead of stopping
    bool skip_idle_loops = true;            // off only to compare against
    debug_agent* debugger = nullptr;        // the emulated core starts halted for it
};

// Throws std::invalid_argument for a bad configuration (unknown program,
// part, control, value) and image_error when no image can be loaded.
class session {
public:
    explicit session(const session_config& config);
    ~session();

    board& the_board() { return *board_; }
    cpu_frontend& cpu() { return *cpu_; }
    const program_info* program() const { return program_; }
    const std::string& image_path() const { return image_path_; }

    void run_for(time_ps duration) { run_until(board_->now() + duration); }
    void run_until(time_ps t) { cpu_->run_until(t); }

    // "part.control" = value; throws std::invalid_argument with the reason.
    void set_control(std::string_view target, std::string_view value);

private:
    std::unique_ptr<board> board_;
    std::unique_ptr<cpu_frontend> cpu_;
    const program_info* program_ = nullptr;
    std::string image_path_;
};

// Directories searched for images: the given ones, $VBOARD_IMAGES, then the
// build trees next to the running vboard executable.
std::vector<std::string> image_search_path(const std::vector<std::string>& extra);
std::optional<std::string> find_image(const std::string& file, const std::vector<std::string>& dirs);

}  // namespace vboard
