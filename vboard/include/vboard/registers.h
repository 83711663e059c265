// Register declarations of a peripheral model, in one place: offset, name,
// reset value, which bits a write stores, which bits have a meaning at all.
// A write that sets a bit nobody models stops the run; reads of an offset
// that is not declared do too.
#pragma once

#include "vboard/bus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard {

// What a narrow (byte or halfword) access sees of a word, and where the
// value it writes lands in the word.
inline std::uint32_t narrow(std::uint32_t word, std::uint32_t offset, unsigned size)
{
    const std::uint32_t shift = (offset & 3u) * 8;
    return size >= 4 ? word : (word >> shift) & ((1u << (size * 8)) - 1u);
}
inline std::uint32_t widen(std::uint32_t value, std::uint32_t offset, unsigned size)
{
    return size >= 4 ? value : value << ((offset & 3u) * 8);
}

struct register_decl {
    std::uint32_t offset;
    const char* name;
    std::uint32_t reset;
    std::uint32_t writable;  // bits a write stores as plain storage or control
    std::uint32_t known;     // every bit with a meaning (writable, read-only, flags)
};

class register_file {
public:
    register_file(std::string block, std::uint32_t base, std::vector<register_decl> decls);

    struct word_access {
        register_decl* decl;
        std::uint32_t shift;  // bit position of the access inside the word
        std::uint32_t mask;   // bits of the word the access covers
    };
    // The register holding offset; throws bus_error naming it when none is declared.
    word_access locate(std::uint32_t offset, unsigned size, bool write);

    std::uint32_t& value(std::uint32_t word_offset);
    std::uint32_t value(std::uint32_t word_offset) const;

    // Plain read: the stored word, shifted for a narrow access.
    std::uint32_t read(std::uint32_t offset, unsigned size);
    // Plain write: merges the access into the word's writable bits and returns
    // the word as it was before. Throws on bits outside 'known'.
    std::uint32_t write(std::uint32_t offset, std::uint32_t value, unsigned size);
    // The value the access would put into the whole word, checked, not stored.
    std::uint32_t merged(std::uint32_t offset, std::uint32_t value, unsigned size);

    void reset();
    // Reset values that are the chip's rather than the IP's (a port's debug
    // pins), by register name; throws std::logic_error for an unknown name.
    void set_resets(const std::vector<std::pair<std::string_view, std::uint32_t>>& resets);
    const std::string& block() const { return block_; }
    std::string describe(std::uint32_t offset) const;  // "RCC_CR (0x40021000)"

private:
    std::string block_;
    std::uint32_t base_;
    std::vector<register_decl> decls_;
    std::vector<std::uint32_t> values_;
};

}  // namespace vboard
