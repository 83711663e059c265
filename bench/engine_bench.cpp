// The emulated core's engine on hand-written Cortex-M4 images of known
// instruction counts (bench/images/), each run from reset to its exit:
// millions of instructions per wall second on the virtual board and, where
// qemu-system-arm is installed, on QEMU's netduinoplus2, plain and with
// -icount shift=0 (deterministic, as the virtual board is). QEMU's figures
// leave out its start-up, timed on an image that only exits.
#include "vboard/cpu.h"
#include "vboard/session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct engine_image {
    const char* file;
    const char* what;
    std::uint64_t instructions;  // from reset to the bkpt of the exit, both counted
};

constexpr engine_image images[] = {
    {"engine-mixed.elf", "mixed: CRC-32 over 4 KiB, a copy loop, a branchy loop", 999'980'840},
    {"engine-registers.elf", "register loop, 8 instructions a pass", 1'000'000'006},
    {"engine-stores.elf", "store loop, 3 stores in 5 instructions", 1'000'000'005},
};
constexpr const char* empty_image = "engine-empty.elf";

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall seconds of one run of the image on the virtual board, to its exit.
double run_vboard(const std::string& path, std::uint64_t expected)
{
    vboard::session_config c;
    c.elf = path;
    c.board = "stm32f302r8";
    c.frontend = vboard::frontend_choice::emulated;
    vboard::session s(c);
    const auto t0 = clock_type::now();
    double wall = 0;
    try {
        s.run_for(vboard::sec(100'000));
        throw std::runtime_error(path + ": still running");
    } catch (const vboard::run_error& e) {
        wall = seconds_since(t0);
        if (std::strstr(e.what(), "bkpt") == nullptr)
            throw;
    }
    if (s.cpu().steps() != expected)
        throw std::runtime_error(path + ": ran " + std::to_string(s.cpu().steps()) + " instructions, not " +
                                 std::to_string(expected));
    return wall;
}

// Wall seconds of one QEMU run of the image; throws when QEMU fails.
double run_qemu(const std::string& qemu, const std::string& path, bool icount)
{
    std::vector<std::string> args = {qemu,    "-M",        "netduinoplus2", "-kernel", path,     "-display", "none",
                                     "-monitor", "none",   "-serial",       "null",    "-nodefaults",
                                     "-semihosting-config", "enable=on,target=native"};
    if (icount) {
        args.push_back("-icount");
        args.push_back("shift=0");
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = clock_type::now();
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, qemu.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (err != 0)
        throw std::runtime_error(qemu + ": " + std::strerror(err));
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(qemu + " did not run " + path + " to its exit");
    return wall;
}

// The first line of `qemu-system-arm --version`, or nothing when it is not installed.
std::optional<std::string> qemu_version(const std::string& qemu)
{
    FILE* p = popen((qemu + " --version 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return std::nullopt;
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    if (pclose(p) != 0 || !got)
        return std::nullopt;
    std::string v(line);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v;
}

}  // namespace

int main()
{
    const auto dirs = vboard::image_search_path({});
    std::printf("engine images, each run from reset to its exit (medians of 3 runs taken in turn)\n");
    std::printf("  virtual board: emulated core, %s\n", vboard::emulated_engine().c_str());
    const std::string qemu = "qemu-system-arm";
    const auto qemu_v = qemu_version(qemu);
    const auto empty = vboard::find_image(empty_image, dirs);
    std::optional<double> qemu_start;
    if (!qemu_v) {
        std::printf("  QEMU: qemu-system-arm is not installed; its figures are skipped\n");
    } else if (!empty) {
        std::printf("  QEMU: no %s built; its figures are skipped\n", empty_image);
    } else {
        qemu_start = median({run_qemu(qemu, *empty, false), run_qemu(qemu, *empty, false), run_qemu(qemu, *empty, false)});
        std::printf("  QEMU: %s, netduinoplus2, start-up %.0f ms taken off\n", qemu_v->c_str(), *qemu_start * 1e3);
    }
    std::printf("  %-56s %8s %8s %8s  %s\n", "M instructions per wall second", "vboard", "QEMU", "-icount",
                "vboard/QEMU, vboard/QEMU-icount");
    for (const auto& im : images) {
        const auto path = vboard::find_image(im.file, dirs);
        if (!path) {
            std::printf("  %-56s no %s built (cmake --build --preset arm)\n", im.what, im.file);
            continue;
        }
        try {
            // vboard, QEMU and QEMU -icount in turn, so that a drift in the
            // machine's speed touches all three alike
            std::vector<double> walls[3];
            for (int i = 0; i < 3; ++i) {
                walls[0].push_back(run_vboard(*path, im.instructions));
                if (qemu_start)
                    for (int icount = 0; icount < 2; ++icount)
                        walls[1 + icount].push_back(run_qemu(qemu, *path, icount != 0) - *qemu_start);
                if (walls[0].back() > 20)
                    break;  // one run is enough for a slow engine
            }
            double mips[3];
            for (int k = 0; k < 3; ++k)
                mips[k] = walls[k].empty() ? 0 : static_cast<double>(im.instructions) / std::max(median(walls[k]), 1e-3) / 1e6;
            if (!qemu_start)
                std::printf("  %-56s %8.0f\n", im.what, mips[0]);
            else
                std::printf("  %-56s %8.0f %8.0f %8.0f  %.2fx, %.2fx\n", im.what, mips[0], mips[1], mips[2],
                            mips[0] / mips[1], mips[0] / mips[2]);
        } catch (const std::exception& e) {
            std::printf("  %-56s %s\n", im.what, e.what());
        }
    }
    return 0;
}
