#include "models/stm32f3_flash.h"

namespace vboard {
namespace {

constexpr std::uint32_t ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, AR = 0x14;
constexpr std::uint32_t LATENCY = 7u, HLFCYA = 1u << 3, PRFTBE = 1u << 4, PRFTBS = 1u << 5;

}  // namespace

stm32f3_flash::stm32f3_flash(board& b, const block_description& block)
    : register_block(register_file(std::string(block.name), block.base,
            {
                {ACR, "ACR", 0x00000030, LATENCY | (block.param("half_cycle").value_or(1) ? HLFCYA : 0) | PRFTBE,
                 LATENCY | (block.param("half_cycle").value_or(1) ? HLFCYA : 0) | PRFTBE | PRFTBS},
                {KEYR, "KEYR", 0, 0, 0xFFFFFFFF},
                {OPTKEYR, "OPTKEYR", 0, 0, 0xFFFFFFFF},
                {SR, "SR", 0, 0, 0x35},  // EOP, WRPRTERR, PGERR: never raised, so clearing them is harmless
                {CR, "CR", 0x00000080, 0, 0x80},
                {AR, "AR", 0, 0, 0},
            }),
                     std::nullopt),
      board_(b), bus_clock_(block.clock("bus")), max_latency_(block.param("max_latency").value_or(2))
{
    board_.on_clock(bus_clock_, [this](std::uint64_t) { check_timing(); });
}

void stm32f3_flash::write_word(const reg_write& w)
{
    const std::uint32_t word = w.word, offset = w.offset, value = w.value;
    if (word == KEYR || word == OPTKEYR)
        throw bus_error("write to " + regs_.describe(offset) + ": flash programming is not modelled");
    std::uint32_t next = w.next;
    if (word == ACR) {
        if ((next & LATENCY) > max_latency_)
            throw bus_error("write of " + hex32(value) + " to " + regs_.describe(offset) + ": LATENCY values above " +
                            std::to_string(max_latency_) + (max_latency_ == 1 ? " wait state" : " wait states") +
                            " are reserved");
        // The prefetch buffer follows its enable at once when the core is idle on flash.
        next = (next & ~PRFTBS) | ((next & PRFTBE) ? PRFTBS : 0);
    }
    regs_.value(word) = next;
    if (word == ACR)
        check_timing();
}

void stm32f3_flash::check_timing()
{
    // Wait states the datasheets ask for: 0 up to 24 MHz, 1 up to 48 MHz, 2 up to 72 MHz.
    const std::uint64_t hclk = board_.clock(bus_clock_);
    const std::uint32_t acr = regs_.value(ACR);
    const bool fast = hclk > 24'000'000ULL * ((acr & LATENCY) + 1);
    if (fast && !too_fast_)
        board_.warn("FLASH: HCLK " + std::to_string(hclk / 1'000'000) + " MHz with " + std::to_string(acr & LATENCY) +
                    " wait states: real flash would return wrong instructions");
    too_fast_ = fast;
    if ((acr & HLFCYA) && hclk > 8'000'000)
        board_.warn("FLASH: half-cycle access enabled with HCLK above 8 MHz");
}

}  // namespace vboard
