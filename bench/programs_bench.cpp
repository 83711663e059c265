// For each program: the flash and static RAM of its ARM image, and how many
// virtual seconds the virtual board runs per wall second on each front-end.
// Figures are medians of a few runs, short and long.
#include "vboard/chips.h"
#include "vboard/programs.h"
#include "vboard/session.h"

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct image_size {
    std::uint64_t flash = 0, ram = 0, stack_heap = 0;
};

// Flash: every allocated section stored in flash, plus the initial values of
// .data. RAM: allocated sections in SRAM, stack and heap reserves apart.
std::optional<image_size> measure(const std::string& path, const vboard::chip_description& chip)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> f{std::istreambuf_iterator<char>(in), {}};
    if (f.size() < sizeof(Elf32_Ehdr))
        return std::nullopt;
    Elf32_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shoff + std::uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr) > f.size())
        return std::nullopt;
    std::vector<Elf32_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf32_Shdr));
    const Elf32_Shdr& names = sh.at(eh.e_shstrndx);
    image_size s;
    for (const auto& h : sh) {
        if (!(h.sh_flags & SHF_ALLOC) || h.sh_size == 0)
            continue;
        const std::string name = f.data() + names.sh_offset + h.sh_name;
        const bool in_flash = h.sh_addr >= chip.memory.flash_base && h.sh_addr < chip.memory.flash_base + chip.memory.flash_size;
        const bool in_ram = h.sh_addr >= chip.memory.sram_base && h.sh_addr < chip.memory.sram_base + chip.memory.sram_size;
        if (in_flash)
            s.flash += h.sh_size;
        if (in_ram) {
            if (name.find("stack") != std::string::npos || name.find("heap") != std::string::npos)
                s.stack_heap += h.sh_size;
            else
                s.ram += h.sh_size;
            if (h.sh_type == SHT_PROGBITS)
                s.flash += h.sh_size;  // its initial values live in flash
        }
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct speed {
    double virtual_per_wall = 0;
    double steps_per_second = 0;
    std::size_t runs = 0;
};

// Median of 3 runs of the given virtual span; one run when it takes more
// than 10 s of wall time.
std::optional<speed> run_speed(const std::string& program, vboard::frontend_choice fe, vboard::time_ps span)
{
    std::vector<double> ratios, rates;
    for (int i = 0; i < 3; ++i) {
        vboard::session_config c;
        c.program = program;
        c.frontend = fe;
        double wall = 0;
        try {
            vboard::session s(c);
            // warnings (the DHT11 start signal's contention) would flood the figures
            s.the_board().on_warning([](vboard::time_ps, const std::string&) {});
            const auto t0 = std::chrono::steady_clock::now();
            s.run_for(span);
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ratios.push_back(static_cast<double>(s.the_board().now()) / 1e12 / wall);
            rates.push_back(static_cast<double>(s.cpu().steps()) / wall);
        } catch (const std::exception& e) {
            std::printf("  %s: %s\n", fe == vboard::frontend_choice::native ? "native" : "emulated", e.what());
            return std::nullopt;
        }
        if (wall > 10)
            break;
    }
    return speed{median(ratios), median(rates), ratios.size()};
}

// Short runs show start-up and translation warm-up; long ones the steady state.
constexpr vboard::time_ps short_run = vboard::sec(5), long_run = vboard::sec(600);

void print_speeds(const std::string& name, vboard::frontend_choice fe)
{
    const bool native = fe == vboard::frontend_choice::native;
    for (const vboard::time_ps span : {short_run, long_run}) {
        const auto sp = run_speed(name, fe, span);
        if (!sp)
            return;
        // The emulated core counts the passes of an idle loop without running them, the
        // native one those of an empty loop (a jump to itself).
        std::printf("  %-9s %4.0f s runs: %8.0f virtual s per wall s, %9.1f M %s per wall s (%s)\n",
                    native ? "native:" : "emulated:", static_cast<double>(span) / 1e12, sp->virtual_per_wall,
                    sp->steps_per_second / 1e6, native ? "blocks" : "instructions",
                    native ? (sp->runs == 1 ? "1 run; counts empty-loop passes skipped, not run"
                                            : "median of 3; counts empty-loop passes skipped, not run")
                           : (sp->runs == 1 ? "1 run; counts idle passes skipped, not run"
                                            : "median of 3; counts idle passes skipped, not run"));
    }
}

}  // namespace

int main()
{
    for (const auto& p : vboard::programs()) {
        const std::string name(p.name);
        std::printf("%s (%s)\n", name.c_str(), std::string(p.chip).c_str());
        const auto* chip = vboard::find_chip(p.chip);
        const auto elf = vboard::find_image(name + ".elf", vboard::image_search_path({}));
        if (elf && chip) {
            if (auto s = measure(*elf, *chip))
                std::printf("  image: flash %llu bytes, static RAM %llu bytes (+ %llu stack and heap)\n",
                            static_cast<unsigned long long>(s->flash), static_cast<unsigned long long>(s->ram),
                            static_cast<unsigned long long>(s->stack_heap));
        } else {
            std::printf("  image: no ARM image built\n");
        }
        print_speeds(name, vboard::frontend_choice::native);
        if (elf)
            print_speeds(name, vboard::frontend_choice::emulated);
    }
    return 0;
}
