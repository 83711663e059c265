// The engine behind the emulated core, as loaded at run time (the library
// the loader found, not the headers it was built with).
#include "vboard/cpu.h"

#include <unicorn/unicorn.h>

namespace vboard {

std::string emulated_engine()
{
    const unsigned v = uc_version(nullptr, nullptr);  // major << 24 | minor << 16 | patch << 8 | extra
    return "Unicorn " + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
           std::to_string((v >> 8) & 0xFF);
}

}  // namespace vboard
