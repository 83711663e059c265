// Placeholder until the emulated core lands.
#include "vboard/cpu.h"

namespace vboard {

std::unique_ptr<cpu_frontend> make_emulated(board&, const std::string& elf_path)
{
    throw image_error(elf_path + ": the emulated core is not built into this vboard");
}

}  // namespace vboard
