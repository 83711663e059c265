// vboard: run the demo firmware on a virtual board.
#include "console/input.h"
#include "console/pty.h"
#include "scenario/runner.h"
#include "trace/svg.h"
#include "trace/vcd.h"
#include "vboard/chips.h"
#include "vboard/gdb_server.h"
#include "vboard/programs.h"
#include "vboard/session.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <cstdio>
#include <fstream>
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
    std::string trace;
    bool pty = false;
    int gdb_port = -1;
};

struct test_args {
    std::vector<std::string> files;
    std::string junit;
    std::string frontend;
    std::vector<std::string> images;
    double wall_limit = 600;
    int gdb_port = -1;
};

struct trace_args {
    std::string vcd;
    std::string svg;
    std::string from, to;
    std::vector<std::string> pins;
    std::vector<std::string> uart;
    int width = 1000;
    std::string title;
};

std::uint16_t gdb_port(int port)
{
    if (port < 0 || port > 65535)
        throw std::invalid_argument("--gdb takes a TCP port (0 for any free one), not " + std::to_string(port));
    return static_cast<std::uint16_t>(port);
}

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
    vboard::session_config config = make_config(a);
    std::optional<vboard::gdb_server> gdb;
    if (a.gdb_port >= 0) {
        gdb.emplace(gdb_port(a.gdb_port),
                    [](const std::string& line) { std::fprintf(stderr, "vboard: gdb: %s\n", line.c_str()); });
        config.debugger = &*gdb;
    }
    vboard::session s(config);
    vboard::board& b = s.the_board();

    // A fault that repeats on every pass (the DHT11 start signal's
    // contention) is told a few times, then counted at the end.
    std::map<std::string, std::size_t> warned;
    b.on_warning([&warned](vboard::time_ps t, const std::string& message) {
        if (++warned[message] <= 3)
            std::fprintf(stderr, "vboard: %s: %s\n", vboard::format_time(t).c_str(), message.c_str());
    });
    struct warning_summary {
        std::map<std::string, std::size_t>& counts;
        ~warning_summary()
        {
            for (const auto& [message, n] : counts)
                if (n > 3)
                    std::fprintf(stderr, "vboard: %zu more: %s\n", n - 3, message.c_str());
        }
    } summary{warned};

    std::optional<vboard::vcd_writer> trace;
    if (!a.trace.empty())
        trace.emplace(b, a.trace, vboard::trace_pins(s.program()),
                      a.program.empty() ? std::string("board") : a.program);

    std::optional<vboard::pty_console> pty;
    std::string pending;  // console bytes of the current slice, for the pty
    if (a.pty) {
        pty.emplace();
        std::fprintf(stderr, "vboard: console on %s\n", pty->path().c_str());
        b.on_console([&pending](std::uint8_t byte) { pending.push_back(static_cast<char>(byte)); });
    } else {
        b.on_console([](std::uint8_t byte) { std::fputc(byte, stdout); });
    }

    if (limit && !pty) {
        s.run_for(*limit);
        std::fflush(stdout);
        if (gdb)
            gdb->run_ended();
        if (trace)
            trace->finish();
        return 0;
    }
    // Until the limit or an interrupt: paced to real time on a terminal or a
    // pty, else flat out.
    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    std::signal(SIGHUP, on_sigint);
    const bool paced = pty || isatty(STDOUT_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    const vboard::time_ps start_time = b.now();
    const vboard::time_ps end = limit ? start_time + *limit : vboard::never;
    const vboard::time_ps slice = vboard::ms(10);
    while (!g_interrupted && b.now() < end && !(gdb && gdb->killed())) {
        s.run_until(std::min(end, b.now() + slice));
        if (pty) {
            pty->write(pending);
            pending.clear();
            const std::string typed = pty->read();
            if (!typed.empty())
                vboard::send_to_board(b, typed);
        } else {
            std::fflush(stdout);
        }
        if (paced) {
            auto due = start + std::chrono::nanoseconds((b.now() - start_time) / 1000);
            if (gdb)
                due += gdb->halted_for();  // no rush to catch up after a halt
            std::this_thread::sleep_until(due);
        }
    }
    std::fflush(stdout);
    if (gdb)
        gdb->run_ended();
    if (trace)
        trace->finish();
    return 0;
}

int test(const test_args& a)
{
    vboard::suite_options o;
    if (a.frontend == "native") o.frontend = vboard::frontend_request::native;
    else if (a.frontend == "emulated") o.frontend = vboard::frontend_request::emulated;
    else if (a.frontend == "both") o.frontend = vboard::frontend_request::both;
    else if (!a.frontend.empty())
        throw std::invalid_argument("--frontend takes native, emulated or both, not '" + a.frontend + "'");
    o.image_dirs = a.images;
    if (!a.junit.empty())
        o.junit = a.junit;
    o.wall_limit_seconds = a.wall_limit;
    if (a.gdb_port >= 0)
        o.gdb_port = gdb_port(a.gdb_port);
    return vboard::run_suite(a.files, o, std::cout, std::cerr);
}

int trace_picture(const trace_args& a)
{
    const vboard::vcd_trace t = vboard::read_vcd(a.vcd);
    vboard::svg_options o;
    try {
        if (!a.from.empty())
            o.from = vboard::parse_duration(a.from);
        if (!a.to.empty())
            o.to = vboard::parse_duration(a.to);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("--from/--to: ") + e.what());
    }
    o.pins = a.pins;
    for (const auto& u : a.uart) {
        const auto colon = u.find(':');
        vboard::uart_label l{u.substr(0, colon)};
        if (colon != std::string::npos) {
            const std::string baud = u.substr(colon + 1);
            if (baud.empty() || baud.find_first_not_of("0123456789") != std::string::npos || baud.size() > 8)
                throw std::invalid_argument("--uart '" + u + "' is not PIN or PIN:BAUD");
            l.baud = static_cast<std::uint32_t>(std::stoul(baud));
        }
        o.uart.push_back(l);
    }
    o.width = a.width;
    o.title = a.title;
    const std::string svg = vboard::render_svg(t, o);
    std::ofstream out(a.svg, std::ios::binary);
    out << svg;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + a.svg);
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
    run_cmd->add_option("--set", ra.sets, "PART.CONTROL=VALUE before the start (repeatable)")
        ->allow_extra_args(false);
    run_cmd->add_option("--hse", ra.hse, "the board's 8 MHz external clock: present or absent");
    run_cmd->add_flag("--native", ra.native, "run the host build of the program");
    run_cmd->add_flag("--emulated", ra.emulated, "run the ARM image on the emulated core");
    run_cmd->add_option("--elf", ra.elf, "run this ARM image");
    run_cmd->add_option("--board", ra.chip, "the board an --elf image is for, e.g. stm32f302r8");
    run_cmd->add_option("--images", ra.images, "look for images here first (repeatable)")
        ->allow_extra_args(false);
    run_cmd->add_option("--trace", ra.trace, "write a VCD of the console and module pins (timescale 1 ps)");
    run_cmd->add_option("--gdb", ra.gdb_port, "serve gdb on 127.0.0.1:PORT; the core waits at the reset vector");
    run_cmd->add_flag("--pty", ra.pty, "put the console on a pseudo-terminal (path on stderr), paced to real time");

    test_args ta;
    auto* test_cmd = app.add_subcommand("test", "run scenario files; one line per failure, then a summary");
    test_cmd->add_option("files", ta.files, "scenario files (YAML)")->required();
    test_cmd->add_option("--junit", ta.junit, "write a JUnit XML report here");
    test_cmd->add_option("--frontend", ta.frontend, "for scenarios that name none: native, emulated or both");
    test_cmd->add_option("--images", ta.images, "look for images here first (repeatable)")
        ->allow_extra_args(false);
    test_cmd->add_option("--wall-limit", ta.wall_limit, "stop a run after this many seconds of wall time");
    test_cmd->add_option("--gdb", ta.gdb_port, "each emulated run waits for gdb on 127.0.0.1:PORT at the reset vector");

    trace_args tra;
    auto* trace_cmd = app.add_subcommand("trace", "draw a window of a VCD trace as an SVG waveform");
    trace_cmd->add_option("vcd", tra.vcd, "the trace")->required();
    trace_cmd->add_option("--svg", tra.svg, "the picture to write")->required();
    trace_cmd->add_option("--from", tra.from, "window start, e.g. 1s (default: the start)");
    trace_cmd->add_option("--to", tra.to, "window end, e.g. 1.003s (default: the end)");
    trace_cmd->add_option("--pins", tra.pins, "signals to show, in order (default: all)")
        ->delimiter(',')
        ->allow_extra_args(false);
    trace_cmd->add_option("--uart", tra.uart, "label the bytes on PIN[:BAUD] (default 115200)")
        ->delimiter(',')
        ->allow_extra_args(false);
    trace_cmd->add_option("--width", tra.width, "picture width in pixels");
    trace_cmd->add_option("--title", tra.title, "a title above the waveforms");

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
        if (*test_cmd)
            return test(ta);
        if (*trace_cmd)
            return trace_picture(tra);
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
