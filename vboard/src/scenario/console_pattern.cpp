#include "scenario/console_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <stdexcept>

namespace vboard {
namespace {

RE2::Options options()
{
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // console bytes, one char each
    o.set_log_errors(false);
    o.set_never_capture(true);
    o.set_max_mem(8 << 20);  // a pattern whose program needs more is refused
    return o;
}

std::unique_ptr<RE2> compile(std::string_view pattern)
{
    auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options());
    if (!re->ok())
        throw std::invalid_argument("regex does not compile: " + re->error());
    return re;
}

}  // namespace

console_pattern::console_pattern(std::string_view pattern)
{
    if (pattern.size() > max_pattern_chars)
        throw std::invalid_argument("regex is longer than " + std::to_string(max_pattern_chars) + " characters");
    compile(pattern);  // its own errors, in its own words
    // The first match's end by one anchored pass: the lazy lead finds the
    // leftmost start. (An unanchored search here skips ahead on a literal
    // prefix, and RE2 of 2022 gets that wrong for Latin-1 bytes above 0x7f.)
    forward_ = compile("(?s:.*?)(?:" + std::string(pattern) + ")");
    // The pattern compiled on its own, so its parentheses balance and the
    // group cannot be closed early from inside.
    at_end_ = compile("(?:" + std::string(pattern) + ")$");
    const int size = std::max({forward_->ProgramSize(), at_end_->ProgramSize(), at_end_->ReverseProgramSize()});
    if (size > max_program_size)
        throw std::invalid_argument("regex is too large to follow (" + std::to_string(size) +
                                    " instructions, at most " + std::to_string(max_program_size) + ")");
    // A word boundary looks one byte ahead, so a match may end before the byte
    // that completes it (rare: over-approximated from the text of the pattern).
    if (pattern.find("\\b") != std::string_view::npos || pattern.find("\\B") != std::string_view::npos)
        before_last_ = compile("(?:" + std::string(pattern) + ")(?s:.)$");
}

console_pattern::console_pattern(console_pattern&&) noexcept = default;
console_pattern& console_pattern::operator=(console_pattern&&) noexcept = default;
console_pattern::~console_pattern() = default;

std::optional<std::string> console_pattern::refusal(std::string_view pattern)
{
    try {
        console_pattern p(pattern);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::size_t> console_pattern::first_match_end(std::string_view text, std::size_t from) const
{
    if (from > text.size())
        return std::nullopt;
    re2::StringPiece m;
    if (!forward_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::ANCHOR_START, &m, 1))
        return std::nullopt;
    return static_cast<std::size_t>(m.data() - text.data()) + m.size();
}

std::optional<std::size_t> console_pattern::match_made_by_last_byte(std::string_view text, std::size_t from) const
{
    if (from >= text.size())
        return std::nullopt;
    const std::size_t start = text.size() - from > window ? text.size() - window : from;
    const re2::StringPiece all(text.data(), text.size());
    if (!before_last_)
        return at_end_->Match(all, start, text.size(), RE2::UNANCHORED, nullptr, 0) ? std::optional(text.size())
                                                                                  : std::nullopt;
    if (!at_end_->Match(all, start, text.size(), RE2::UNANCHORED, nullptr, 0) &&
        !before_last_->Match(all, start, text.size(), RE2::UNANCHORED, nullptr, 0))
        return std::nullopt;
    return first_match_end(text, start);  // which of the two, as one search would say
}

}  // namespace vboard
