// The emulated front-end built from an image already in memory (the tests
// hand it images they assemble; make_emulated reads a file).
#pragma once

#include "emulated/elf_image.h"
#include "vboard/cpu.h"
#include "vboard/debug.h"

#include <memory>

namespace vboard {

struct emulated_options {
    // Count the passes of an idle loop instead of running them (exact; off
    // only to compare against).
    bool skip_idle_loops = true;
    // Served from the run loop; the core starts halted at the reset vector.
    debug_agent* debugger = nullptr;
};

std::unique_ptr<cpu_frontend> make_emulated(board& b, elf_image image, emulated_options options = {});
std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path, emulated_options options);

}  // namespace vboard
