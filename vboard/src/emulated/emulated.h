// The emulated front-end built from an image already in memory (the tests
// hand it images they assemble; make_emulated reads a file).
#pragma once

#include "emulated/elf_image.h"
#include "vboard/cpu.h"

#include <memory>

namespace vboard {

std::unique_ptr<cpu_frontend> make_emulated(board& b, elf_image image);

}  // namespace vboard
