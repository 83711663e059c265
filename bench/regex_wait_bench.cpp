// A regex wait that never matches, over a long stretch of console: the cost
// of each arriving byte, for a plain pattern, one that a backtracking engine
// explodes on, and the worst case for the end-anchored check (a match could
// start anywhere in the window, so every byte scans it all). Figures: wall
// time per console byte, and per virtual second of a console at 115200 baud.
#include "scenario/console_pattern.h"

#include <chrono>
#include <cstdio>
#include <string>

int main()
{
    constexpr std::size_t bytes = 200'000;
    constexpr double bytes_per_second = 11'520;  // 115200 baud, 8N1
    const struct {
        const char* label;
        const char* pattern;
    } cases[] = {
        {"plain report", "D:9999 +A:\\d\\.\\d{3}"},
        {"nested repeats", "(a|aa)*c"},
        {"open-ended tail", "(?s)Q.*"},
    };
    std::printf("regex wait, %zu console bytes, no match (window %zu bytes)\n", bytes,
                vboard::console_pattern::window);
    for (const auto& c : cases) {
        const vboard::console_pattern p(c.pattern);
        const std::string line = "\r\nD:2048      A:1.650   S: OFF aaaa";
        std::string console;
        console.reserve(bytes);
        std::size_t hits = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < bytes; ++i) {
            console.push_back(line[i % line.size()]);
            hits += p.match_made_by_last_byte(console, 0).has_value() ? 1 : 0;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double per_byte = s / bytes;
        std::printf("  %-16s %-22s %8.3f us a byte  %6.1f ms a virtual second%s\n", c.label, c.pattern,
                    per_byte * 1e6, per_byte * bytes_per_second * 1e3, hits ? "  (matched!)" : "");
    }
}
