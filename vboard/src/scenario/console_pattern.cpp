#include "scenario/console_pattern.h"

#include <re2/re2.h>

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
    forward_ = compile(pattern);
    // The pattern compiled on its own, so its parentheses balance and the
    // group cannot be closed early from inside.
    at_end_ = compile("(?:" + std::string(pattern) + ")$");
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
    if (!forward_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &m, 1))
        return std::nullopt;
    return static_cast<std::size_t>(m.data() - text.data()) + m.size();
}

bool console_pattern::matches_ending_here(std::string_view text, std::size_t from) const
{
    if (from > text.size())
        return false;
    const std::size_t start = text.size() - from > window ? text.size() - window : from;
    return at_end_->Match(re2::StringPiece(text.data(), text.size()), start, text.size(), RE2::UNANCHORED, nullptr, 0);
}

}  // namespace vboard
