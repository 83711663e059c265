// The emulated core on a super-loop that waits on a RAM flag an interrupt
// sets, at 72 MHz: virtual seconds per wall second, and instructions per wall
// second with the idle passes counted, not run. The engine's speed on plain
// loops is engine_bench's; the board images are measured by programs_bench.
#include "emulated_rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace vboard::test {
namespace {

#include "emulated_programs.inc"

struct figure {
    double virtual_per_wall, mips;
};

// Median of 3 runs; with a tick period, IRQ 0 rises at that rate.
figure measure(std::span<const std::uint16_t> code, std::uint32_t entry, const std::map<unsigned, std::uint32_t>& vectors,
               time_ps tick_period, time_ps span)
{
    std::vector<figure> runs;
    for (int i = 0; i < 3; ++i) {
        rig r("stm32f302r8", program_image(code, entry, vectors));
        r.b.publish_clocks({{"SYSCLK", 72'000'000}, {"HCLK", 72'000'000}});
        std::function<void()> tick = [&] {
            r.b.set_irq(0, true);
            r.b.sched().after(tick_period, tick);
        };
        if (tick_period != 0)
            r.b.sched().at(tick_period, tick);
        const auto t0 = std::chrono::steady_clock::now();
        r.cpu->run_until(span);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        runs.push_back({static_cast<double>(r.b.now()) / 1e12 / wall, static_cast<double>(r.cpu->steps()) / wall / 1e6});
    }
    std::sort(runs.begin(), runs.end(),
              [](const figure& a, const figure& b) { return a.virtual_per_wall < b.virtual_per_wall; });
    return runs[1];
}

void print(const char* what, const figure& f)
{
    std::printf("  %-50s %9.2f virtual s per wall s, %7.1f M instructions/s (idle passes skipped, counted)\n", what, f.virtual_per_wall, f.mips);
}

}  // namespace
}  // namespace vboard::test

int main()
{
    using namespace vboard;
    using namespace vboard::test;
    std::printf("emulated core at 72 MHz (median of 3 runs)\n");
    print("super-loop on a RAM flag, 1 kHz interrupt (5 s)",
          measure(idle_code, idle_main, {{16, idle_tick}}, ms(1), sec(5)));
    return 0;
}
