// level-probe on the virtual board: every line, its content and its cadence,
// with the external clock present and absent.
#include "vboard/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace vboard;

namespace {

struct line {
    time_ps start;  // when its first byte arrived
    std::string text;
};

std::vector<line> run_lines(session& s, time_ps span)
{
    std::vector<line> lines;
    std::string pending;
    time_ps pending_start = 0;
    board& b = s.the_board();
    // Records are framed "\r\n...\r\n"; split on the opening CR LF.
    b.on_console([&](std::uint8_t byte) {
        if (pending.empty())
            pending_start = b.now();
        pending.push_back(static_cast<char>(byte));
        if (pending.size() > 4 && pending.ends_with("\r\n")) {
            lines.push_back({pending_start, pending});
            pending.clear();
        }
    });
    s.run_for(span);
    return lines;
}

std::string expected_line(int count, bool digital_low)
{
    char text[64];
    std::snprintf(text, sizeof text, "\r\nD:%d      A:%.3f   S: %s\r\n", count,
                  static_cast<double>(static_cast<float>(static_cast<double>(static_cast<float>(count)) * (3.3 / 4096))),
                  digital_low ? "ON" : "OFF");
    return text;
}

struct level_case {
    const char* name;
    bool hse;
    const char* voltage;
    const char* digital;
    int count;
};

class LevelProbe : public ::testing::TestWithParam<level_case> {};

}  // namespace

TEST_P(LevelProbe, PrintsEverySecondWithTheModelsCount)
{
    const level_case& c = GetParam();
    session_config cfg;
    cfg.program = "level-probe";
    cfg.frontend = frontend_choice::native;
    cfg.options.hse_present = c.hse;
    cfg.controls = {{"analog.voltage", c.voltage}, {"analog.digital", c.digital}};
    session s(cfg);
    const auto lines = run_lines(s, ms(4500));

    ASSERT_EQ(lines.size(), 5u) << "one line at start, then one a second";
    const std::string expect = expected_line(c.count, std::string(c.digital) == "low");
    for (const auto& l : lines)
        EXPECT_EQ(l.text, expect);
    // at once after start-up; without the HSE, SystemInit and the clock set-up
    // each poll for it 20480 times at 8 MHz first
    EXPECT_LT(lines[0].start, c.hse ? ms(5) : ms(100)) << format_time(lines[0].start);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const time_ps gap = lines[i].start - lines[i - 1].start;
        // 1000 ms of delay plus one report: ten readings and about 33 characters
        EXPECT_GE(gap, ms(1000)) << format_time(gap);
        EXPECT_LE(gap, ms(1006)) << format_time(gap);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LevelProbe,
    ::testing::Values(level_case{"mid_scale_hse", true, "1.65", "high", 2048},
                      level_case{"mid_scale_no_hse", false, "1.65", "high", 2048},
                      level_case{"zero_digital_low", true, "0", "low", 0},
                      level_case{"full_scale_no_hse", false, "3.3", "low", 4095},
                      level_case{"one_volt", true, "1.0", "high", 1241},
                      level_case{"just_over_one_volt", true, "1.00105", "high", 1242}),
    [](const auto& info) { return std::string(info.param.name); });
