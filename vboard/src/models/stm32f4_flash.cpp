#include "models/stm32f4_flash.h"

namespace vboard {
namespace {

constexpr std::uint32_t ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, OPTCR = 0x14;
constexpr std::uint32_t LATENCY = 0xFu, PRFTEN = 1u << 8, ICEN = 1u << 9, DCEN = 1u << 10, ICRST = 1u << 11,
                        DCRST = 1u << 12;
constexpr std::uint32_t ACR_BITS = LATENCY | PRFTEN | ICEN | DCEN | ICRST | DCRST;

}  // namespace

stm32f4_flash::stm32f4_flash(board& b, const block_description& block)
    : register_block(register_file(std::string(block.name), block.base,
                                   {
                                       {ACR, "ACR", 0, ACR_BITS, ACR_BITS},
                                       {KEYR, "KEYR", 0, 0, 0xFFFFFFFF},
                                       {OPTKEYR, "OPTKEYR", 0, 0, 0xFFFFFFFF},
                                       // EOP and the error flags: never raised, so clearing them is harmless
                                       {SR, "SR", 0, 0, 0x000101F3, 0x000001F3},
                                       {CR, "CR", 0x80000000, 0, 0x80000000},  // LOCK
                                       {OPTCR, "OPTCR", 0x0FFFAAED, 0, 0x0FFFAAED},
                                   }),
                     std::nullopt),
      board_(b), bus_clock_(block.clock("bus"))
{
    board_.on_clock(bus_clock_, [this](std::uint64_t) { check_timing(); });
}

void stm32f4_flash::write_word(const reg_write& w)
{
    if (w.word == KEYR || w.word == OPTKEYR)
        throw bus_error("write to " + regs_.describe(w.offset) + ": flash programming is not modelled");
    std::uint32_t next = w.next;
    if (w.word == ACR) {
        const std::uint32_t caches = regs_.value(ACR) & (ICEN | DCEN);
        if ((next & ICRST && caches & ICEN) || (next & DCRST && caches & DCEN))
            board_.warn("write to " + regs_.describe(w.offset) +
                        ": a cache reset while that cache is enabled; the manual allows it only with it off");
    }
    regs_.value(w.word) = next;
    if (w.word == ACR)
        check_timing();
}

void stm32f4_flash::check_timing()
{
    // Wait states the datasheet asks for at 2.7 to 3.6 V: one more per 30 MHz of HCLK.
    const std::uint64_t hclk = board_.clock(bus_clock_);
    const std::uint32_t ws = regs_.value(ACR) & LATENCY;
    const bool fast = hclk > 30'000'000ULL * (ws + 1);
    if (fast && !too_fast_)
        board_.warn("FLASH: HCLK " + std::to_string(hclk / 1'000'000) + " MHz with " + std::to_string(ws) +
                    " wait states: real flash would return wrong instructions");
    too_fast_ = fast;
}

}  // namespace vboard
