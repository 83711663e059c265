// A regex wait over console text that grows a byte at a time. RE2 matches in
// time linear in the text and never recurses, so no pattern can stall a run
// or overflow a stack. A match found as the console grows ends at the byte
// just received, so each new byte costs one end-anchored check (RE2 runs it
// backwards from that byte) over at most `window` bytes, not a new search
// over everything printed since the last match.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace vboard {

class console_pattern {
public:
    // The longest stretch of console one match may span (1.4 s of output
    // at 115200 baud); a byte costs at most one pass over it.
    static constexpr std::size_t window = 16 * 1024;
    static constexpr std::size_t max_pattern_chars = 512;
    // RE2 falls back from its DFA to a simulation whose cost grows with the
    // program's size; bounding it bounds the worst byte.
    static constexpr int max_program_size = 2000;

    // Throws std::invalid_argument with the reason the pattern is refused.
    explicit console_pattern(std::string_view pattern);
    console_pattern(console_pattern&&) noexcept;
    console_pattern& operator=(console_pattern&&) noexcept;
    ~console_pattern();

    // Why a pattern would be refused, or nothing when it is accepted.
    static std::optional<std::string> refusal(std::string_view pattern);

    // The end of the first match in text[from, text.size()), searching the
    // whole of it once (a wait that starts with text already there).
    std::optional<std::size_t> first_match_end(std::string_view text, std::size_t from) const;

    // The end of a match starting at or after `from` that the last byte of
    // text made: the test for the byte that just arrived, given none before
    // it matched. The match ends at text.size(), or one byte earlier when a
    // \b or \B at its end needed the byte after it.
    std::optional<std::size_t> match_made_by_last_byte(std::string_view text, std::size_t from) const;

private:
    std::unique_ptr<re2::RE2> forward_;
    std::unique_ptr<re2::RE2> at_end_;
    std::unique_ptr<re2::RE2> before_last_;  // only for patterns with a word boundary
};

}  // namespace vboard
