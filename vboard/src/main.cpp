// vboard: run the demo firmware on a virtual board.
#include "vboard/chips.h"
#include "vboard/programs.h"
#include "vboard/session.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_sigint(int) { g_interrupted = 1; }

struct run_args {
    std::string program;
    std::string duration;
    std::vector<std::string> sets;
    std::string hse = "present";
    bool native = false;
    bool emulated = false;
    std::string elf;
    std::string chip;
    std::vector<std::string> images;
};

vboard::session_config make_config(const run_args& a)
{
    vboard::session_config c;
    c.program = a.program;
    if (a.hse == "absent")
        c.options.hse_present = false;
    else if (a.hse != "present")
        throw std::invalid_argument("--hse takes 'present' or 'absent', not '" + a.hse + "'");
    if (a.native && (a.emulated || !a.elf.empty()))
        throw std::invalid_argument("--native runs the host build; it does not go with --emulated or --elf");
    c.frontend = a.native ? vboard::frontend_choice::native
                          : (a.emulated ? vboard::frontend_choice::emulated : vboard::frontend_choice::automatic);
    if (!a.elf.empty())
        c.elf = a.elf;
    if (!a.chip.empty())
        c.chip = a.chip;
    c.image_dirs = a.images;
    for (const auto& s : a.sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("--set '" + s + "' is not PART.CONTROL=VALUE");
        c.controls.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    }
    return c;
}

int run(const run_args& a)
{
    std::optional<vboard::time_ps> limit;
    if (!a.duration.empty())
        limit = vboard::parse_duration(a.duration);
    if (a.program.empty() && a.elf.empty())
        throw std::invalid_argument("name a program to run (vboard list shows them)");
    vboard::session s(make_config(a));
    vboard::board& b = s.the_board();
    b.on_console([](std::uint8_t byte) { std::fputc(byte, stdout); });

    if (limit) {
        s.run_for(*limit);
        std::fflush(stdout);
        return 0;
    }
    // Until interrupted: paced to real time on a terminal, else flat out.
    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    const bool paced = isatty(STDOUT_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    const vboard::time_ps slice = vboard::ms(10);
    while (!g_interrupted) {
        s.run_for(slice);
        std::fflush(stdout);
        if (paced) {
            const auto due = start + std::chrono::nanoseconds(b.now() / 1000);
            std::this_thread::sleep_until(due);
        }
    }
    return 0;
}

void list()
{
    for (const auto& p : vboard::programs()) {
        std::printf("%s  (%s)\n  %s\n", std::string(p.name).c_str(), std::string(p.chip).c_str(),
                    std::string(p.summary).c_str());
        for (const auto& pin : p.pins)
            std::printf("  %-5s %s\n", std::string(pin.pin).c_str(), std::string(pin.role).c_str());
        vboard::board b(std::string(p.chip), {});
        p.add_parts(b);
        for (const auto& part : b.parts()) {
            for (const auto& c : part->controls())
                std::printf("  --set %s.%s=%s  (%s) %s\n", std::string(part->name()).c_str(), c.name.c_str(),
                            c.initial.c_str(), c.kind.c_str(), c.help.c_str());
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vboard: the demo firmware on a virtual STM32 board"};
    app.require_subcommand(1);

    run_args ra;
    auto* run_cmd = app.add_subcommand("run", "run a program; its console goes to stdout");
    run_cmd->add_option("program", ra.program, "program name (see: vboard list)");
    run_cmd->add_option("--for", ra.duration, "stop after this much virtual time, e.g. 3s, 250ms");
    run_cmd->add_option("--set", ra.sets, "PART.CONTROL=VALUE before the start")->take_all();
    run_cmd->add_option("--hse", ra.hse, "the board's 8 MHz external clock: present or absent");
    run_cmd->add_flag("--native", ra.native, "run the host build of the program");
    run_cmd->add_flag("--emulated", ra.emulated, "run the ARM image on the emulated core");
    run_cmd->add_option("--elf", ra.elf, "run this ARM image");
    run_cmd->add_option("--board", ra.chip, "the board an --elf image is for, e.g. stm32f302r8");
    run_cmd->add_option("--images", ra.images, "look for images here first");

    auto* list_cmd = app.add_subcommand("list", "programs, their boards, pins and part controls");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vboard: " << e.what() << "\n";
        return 2;
    }

    try {
        if (*list_cmd) {
            list();
            return 0;
        }
        if (*run_cmd)
            return run(ra);
    } catch (const std::invalid_argument& e) {
        std::fflush(stdout);
        std::cerr << "vboard: " << e.what() << "\n";
        return 2;
    } catch (const vboard::image_error& e) {
        std::fflush(stdout);
        std::cerr << "vboard: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "vboard: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
