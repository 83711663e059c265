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

// A register's bits by access kind. Bits outside 'known' are reserved: a
// write that sets one stops the run. Known bits in none of the other masks
// are read-only to software (the model sets them).
struct register_decl {
    std::uint32_t offset;
    const char* name;
    std::uint32_t reset;
    std::uint32_t writable;  // bits a write stores as plain storage or control
    std::uint32_t known;     // every bit with a meaning (writable, read-only, flags)
    std::uint32_t w1c = 0;   // status flags a written 1 clears (rc_w1)
    std::uint32_t w0c = 0;   // status flags a written 0 clears, a 1 leaves (rc_w0)
    std::uint32_t rc = 0;    // status flags a read clears (rc_r)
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

    // Plain read: the stored word, shifted for a narrow access; clears the
    // read-to-clear flags the access covers.
    std::uint32_t read(std::uint32_t offset, unsigned size);
    // What a read does to the word after its value is taken: the rc flags it covers clear.
    void after_read(std::uint32_t offset, unsigned size);
    // Plain write: merges the access into the word's writable bits, clears the
    // w1c and w0c flags it asks to, and returns the word as it was before.
    // Throws on bits outside 'known'.
    std::uint32_t write(std::uint32_t offset, std::uint32_t value, unsigned size);
    // The value the access would put into the whole word (flags cleared as
    // written), checked, not stored.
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
