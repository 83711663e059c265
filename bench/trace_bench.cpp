// What a VCD trace costs: wall time of the same level-probe run with and
// without one (target: at most twice as long). Each run is a child process,
// so every run starts from a freshly loaded program.
#include "trace/vcd.h"
#include "vboard/session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

using namespace vboard;

namespace {

constexpr time_ps span = sec(1000);  // long enough to time: level-probe idles through its delays
constexpr int repeats = 5;

struct figure {
    double seconds;
    std::uintmax_t trace_bytes;
};

figure run_once(bool traced)
{
    session_config cfg;
    cfg.program = "level-probe";
    cfg.frontend = frontend_choice::native;
    session s(cfg);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("trace_bench_" + std::to_string(getpid()) + ".vcd")).string();
    std::optional<vcd_writer> w;
    const auto start = std::chrono::steady_clock::now();
    if (traced)
        w.emplace(s.the_board(), path, trace_pins(s.the_board()), "level-probe");
    s.run_for(span);
    if (w)
        w->finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uintmax_t bytes = 0;
    if (traced) {
        bytes = std::filesystem::file_size(path);
        std::filesystem::remove(path);
    }
    return {seconds, bytes};
}

std::optional<figure> in_child(bool traced)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        figure f{-1, 0};
        try {
            f = run_once(traced);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "trace_bench: %s\n", e.what());
        }
        const bool ok = write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    figure f{-1, 0};
    const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || f.seconds < 0)
        return std::nullopt;
    return f;
}

}  // namespace

int main()
{
    std::vector<double> plain_runs, traced_runs;
    std::uintmax_t bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        const auto a = in_child(false);
        const auto b = in_child(true);
        if (!a || !b) {
            std::printf("trace_bench: level-probe did not run (build the host preset first)\n");
            return 1;
        }
        plain_runs.push_back(a->seconds);
        traced_runs.push_back(b->seconds);
        bytes = b->trace_bytes;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double plain = median(plain_runs), traced = median(traced_runs);
    std::printf("trace_bench: level-probe, %s virtual, median of %d\n", format_time(span).c_str(), repeats);
    std::printf("  without trace  %.3f s wall\n", plain);
    std::printf("  with trace     %.3f s wall (%ju bytes of VCD)\n", traced, bytes);
    std::printf("  trace cost     %.2fx (target: at most 2x)\n", traced / plain);
    return 0;
}
