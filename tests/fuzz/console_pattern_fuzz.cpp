// The regex wait on generated console text. Input: a pattern, a newline, then
// the console bytes. The wait run on a board must pass exactly when one search
// of all the text finds a match, and checking byte by byte as the text grows
// must find the first match at the same byte as searching each prefix whole.
// A crash, a hang or an escaping exception is a bug.
#include "../scenario/fake_board.h"
#include "scenario/console_pattern.h"
#include "scenario/runner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// First prefix length at which a match exists, by whole searches.
std::optional<std::size_t> first_by_search(const vboard::console_pattern& p, std::string_view text)
{
    for (std::size_t n = 0; n <= text.size(); ++n)
        if (p.first_match_end(text.substr(0, n), 0))
            return n;
    return std::nullopt;
}

std::optional<std::size_t> first_by_growing(const vboard::console_pattern& p, std::string_view text)
{
    if (p.first_match_end(text.substr(0, 0), 0))
        return 0;
    for (std::size_t n = 1; n <= text.size(); ++n)
        if (const auto end = p.match_made_by_last_byte(text.substr(0, n), 0)) {
            if (end != p.first_match_end(text.substr(0, n), 0))
                std::abort();  // the wait would resume at another place
            return n;
        }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto nl = in.find('\n');
    if (nl == std::string_view::npos)
        return 0;
    const std::string_view pattern = in.substr(0, nl);
    std::string_view text = in.substr(nl + 1);
    if (text.size() > 2048)
        text = text.substr(0, 2048);  // inside the window: both ways must agree
    std::optional<vboard::console_pattern> p;
    try {
        p.emplace(pattern);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    if (pattern.empty())
        return 0;  // the loader refuses an empty wait
    const auto searched = first_by_search(*p, text);
    if (first_by_growing(*p, text) != searched)
        std::abort();

    vboard::board b("stm32f302r8", {});
    vboard::testing::clock_only_cpu cpu(b);
    vboard::testing::print_at(b, vboard::ms(1), text);
    vboard::scenario s;
    s.file = "fuzz.yaml";
    s.program = "fake";
    s.steps.push_back({3, vboard::wait_serial_step{std::string(pattern), true, vboard::sec(1)}});
    vboard::run_result r;
    vboard::run_steps(s, b, cpu, [](std::string_view, std::string_view) {}, r);
    if (r.passed != searched.has_value())
        std::abort();
    return 0;
}
