// Runs scenario files on both front-ends and prints every console byte with
// the virtual time it arrived at, every warning, and the time each run ended.
// Two builds that print the same lines behave the same on the console.
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "vboard/session.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void run_one(const vboard::scenario& s, vboard::frontend_choice f, const char* label)
{
    vboard::session_config cfg;
    cfg.program = s.program;
    cfg.frontend = f;
    cfg.options = s.options;
    for (const auto& p : s.parts)
        cfg.parts.push_back(p.text);
    for (const auto& c : s.controls)
        cfg.controls.emplace_back(c.target, c.value);
    std::printf("== %s %s\n", s.file.c_str(), label);
    try {
        vboard::session ses(cfg);
        vboard::board& b = ses.the_board();
        b.on_console([&b](std::uint8_t byte) { std::printf("%llu %02x\n", static_cast<unsigned long long>(b.now()), byte); });
        b.on_warning([](vboard::time_ps t, const std::string& m) {
            std::printf("%llu warning %s\n", static_cast<unsigned long long>(t), m.c_str());
        });
        vboard::run_result r;
        vboard::run_steps(s, b, ses.cpu(), [&ses](std::string_view t, std::string_view v) { ses.set_control(t, v); }, r);
        std::printf("end %llu %s\n", static_cast<unsigned long long>(r.virtual_time), r.passed ? "passed" : "failed");
        for (const auto& fl : r.failures)
            std::printf("failure %d %s\n", fl.line, fl.message.c_str());
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_times SCENARIO.yaml...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const vboard::scenario s = vboard::load_scenario(argv[i]);
        run_one(s, vboard::frontend_choice::native, "native");
        run_one(s, vboard::frontend_choice::emulated, "emulated");
    }
    return 0;
}
