// Every program scenario on both front-ends, with the idle-loop skip on and
// off: the same console bytes at the same virtual times, the same warnings,
// the same end. Counting the passes of an idle loop must be invisible.
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "vboard/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace vboard;

namespace {

struct scenario_run {
    std::string file;
    frontend_choice frontend;
};

void PrintTo(const scenario_run& r, std::ostream* os) { *os << r.file; }

std::vector<scenario_run> every_scenario()
{
    std::vector<scenario_run> out;
    for (const auto& dir : std::filesystem::directory_iterator(std::string(VB_TEST_SOURCE_DIR) + "/programs"))
        if (dir.is_directory())
            for (const auto& f : std::filesystem::directory_iterator(dir.path()))
                if (f.path().extension() == ".yaml")
                    for (auto fe : {frontend_choice::native, frontend_choice::emulated})
                        out.push_back({f.path().string(), fe});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.file != b.file ? a.file < b.file : a.frontend < b.frontend;
    });
    return out;
}

// What the run shows: each console byte and warning with its time, and how it ended.
std::vector<std::string> record(const scenario& s, frontend_choice fe, bool skip)
{
    session_config cfg;
    cfg.program = s.program;
    cfg.frontend = fe;
    cfg.options = s.options;
    cfg.skip_idle_loops = skip;
    for (const auto& p : s.parts)
        cfg.parts.push_back(p.text);
    for (const auto& c : s.controls)
        cfg.controls.emplace_back(c.target, c.value);
    std::vector<std::string> seen;
    session ses(cfg);
    board& b = ses.the_board();
    b.on_console([&](std::uint8_t byte) { seen.push_back(std::to_string(b.now()) + " " + std::to_string(byte)); });
    b.on_warning([&](time_ps t, const std::string& m) { seen.push_back(std::to_string(t) + " warning " + m); });
    run_result r;
    run_steps(s, b, ses.cpu(), [&ses](std::string_view t, std::string_view v) { ses.set_control(t, v); }, r);
    seen.push_back("end " + std::to_string(r.virtual_time) + (r.passed ? " passed" : " failed"));
    return seen;
}

class idle_loops : public ::testing::TestWithParam<scenario_run> {};

TEST_P(idle_loops, skipping_changes_nothing_a_scenario_sees)
{
    const scenario s = load_scenario(GetParam().file);
    const auto skipped = record(s, GetParam().frontend, true);
    const auto ran = record(s, GetParam().frontend, false);
    EXPECT_EQ(skipped, ran);
}

INSTANTIATE_TEST_SUITE_P(programs, idle_loops, ::testing::ValuesIn(every_scenario()), [](const auto& info) {
    std::string name = std::filesystem::path(info.param.file).parent_path().filename().string() + "_" +
                       std::filesystem::path(info.param.file).stem().string() +
                       (info.param.frontend == frontend_choice::native ? "_native" : "_emulated");
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

}  // namespace
