// The image loader on arbitrary bytes, for every chip: it may only load the
// image or refuse it with an image_error; a crash, another exception or a
// hang is a bug.
#include "emulated/elf_image.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const char* chip : {"stm32f302r8", "stm32f030r8"}) {
        try {
            const vboard::elf_image img = vboard::parse_elf(std::span(data, size), *vboard::find_chip(chip), "fuzz.elf");
            (void)img.describe(img.reset_vector);
            (void)img.describe(img.entry + 2);
        } catch (const vboard::image_error& e) {
            (void)e.what();
        }
    }
    return 0;
}
