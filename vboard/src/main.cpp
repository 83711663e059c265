// vboard: run the demo firmware on a virtual board.
#include "cli/help_text.h"
#include "cli/run_helpers.h"
#include "console/input.h"
#include "console/pty.h"
#include "console/stdin_input.h"
#include "parts/leds.h"
#include "parts/serial_terminal.h"
#include "scenario/runner.h"
#include "stop_signals.h"
#include "trace/svg.h"
#include "trace/vcd.h"
#include "vboard/chips.h"
#include "vboard/gdb_server.h"
#include "vboard/names.h"
#include "vboard/parts.h"
#include "vboard/programs.h"
#include "vboard/session.h"
#include "web/live.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

// stdout after everything is written to it; a full disk or a closed pipe
// ends the command with one line and status 1.
void check_stdout(const char* what)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int e = errno;
        throw std::runtime_error(std::string("cannot write ") + what + ": " + std::strerror(e));
    }
}

void check_folders(const std::vector<std::string>& dirs)
{
    for (const auto& d : dirs) {
        std::error_code ec;
        if (!std::filesystem::is_directory(d, ec))
            throw std::invalid_argument("--images " + d + ": " +
                                        (std::filesystem::exists(d, ec) ? "not a folder" : "no such folder"));
    }
}

struct run_args {
    std::string program;
    std::optional<std::string> duration;
    std::vector<std::string> sets;
    std::vector<std::string> parts;
    bool strict = false;
    std::string hse = "present";
    bool native = false;
    bool emulated = false;
    std::string elf;
    std::string board;  // by its chip's name
    std::vector<std::string> images;
    std::optional<std::string> trace;
    bool pty = false;
    std::string pty_link;
    bool realtime = false;
    bool verbose = false;
    std::string unmodelled = "stop";
    bool leds = false;
    std::optional<std::string> web;  // --web [PORT]
    std::string web_listen;
    int gdb_port = -1;
};

struct test_args {
    std::vector<std::string> files;
    std::string junit;
    std::string frontend;
    std::vector<std::string> images;
    std::string wall_limit = "600s";
    bool force = false;
    bool help_steps = false;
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
    if (!a.board.empty())
        c.board = a.board;
    c.image_dirs = a.images;
    c.parts = a.parts;
    if (a.unmodelled != "stop" && a.unmodelled != "warn")
        throw std::invalid_argument("--unmodelled takes 'stop' or 'warn', not '" + a.unmodelled + "'");
    c.tolerate_unmodelled = a.unmodelled == "warn";
    for (const auto& s : a.sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos)
            throw std::invalid_argument("--set '" + s + "' is not PART.CONTROL=VALUE");
        c.controls.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    }
    return c;
}

// The board paced to real time, watched and handled from a browser page.
int run_web(const run_args& a, vboard::session& s, std::optional<vboard::time_ps> limit,
            const vboard::stop_signals& signals)
{
    vboard::web::live_options o;
    if (!a.web->empty()) {
        const std::string& p = *a.web;
        if (p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5 || std::stoul(p) > 65535)
            throw std::invalid_argument("--web takes a port number, not '" + p + "'");
        o.port = static_cast<std::uint16_t>(std::stoul(p));
    }
    if (!a.web_listen.empty())
        o.listen = a.web_listen;
    o.limit = limit;
    vboard::web::live_view view(s, o);
    std::fprintf(stderr, "vboard: the board's page is at %s (Ctrl-C stops the board)\n", view.url().c_str());
    view.run([&signals] { return signals.caught() != 0; }, [] { std::fflush(stdout); });
    std::fflush(stdout);
    return signals.caught() ? signals.exit_status() : 0;
}

int run(const run_args& a)
{
    std::optional<vboard::time_ps> limit;
    if (a.duration) {
        try {
            limit = vboard::parse_duration(*a.duration);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--for: ") + e.what());
        }
        if (*limit == 0)
            throw std::invalid_argument("--for needs a duration above 0");
    }
    if (a.trace && a.trace->empty())
        throw std::invalid_argument("--trace needs a file name");
    check_folders(a.images);
    if (a.program.empty() && a.elf.empty())
        throw std::invalid_argument("name a program to run (vboard list shows them)");
    if (a.web && a.pty)
        throw std::invalid_argument("--web and --pty: pick one console");
    if (!a.web_listen.empty() && !a.web)
        throw std::invalid_argument("--web-listen goes with --web");
    vboard::session_config config = make_config(a);
    std::optional<vboard::gdb_server> gdb;
    if (a.gdb_port >= 0) {
        gdb.emplace(gdb_port(a.gdb_port),
                    [](const std::string& line) { std::fprintf(stderr, "vboard: gdb: %s\n", line.c_str()); });
        config.debugger = &*gdb;
    }
    vboard::session s(config);
    // An image built for another program still runs, but against this
    // program's parts; a name that does not match is worth a word.
    if (!a.program.empty() && !a.elf.empty() && std::filesystem::path(a.elf).stem() != a.program)
        std::fprintf(stderr, "vboard: warning: %s is not %s.elf; it runs with %s's parts and pins\n",
                     a.elf.c_str(), a.program.c_str(), a.program.c_str());
    vboard::board& b = s.the_board();

    // A fault that repeats on every pass (the DHT11 start signal's
    // contention) is told a few times, then counted at the end.
    // With --strict the first warning ends the run, with status 1.
    // Those the README explains as the firmware's own are only counted,
    // unless -v asks for each.
    std::map<std::string, std::size_t> warned;
    vboard::known_warnings known(s.program(), a.verbose);
    bool refused = false;
    b.on_warning([&](vboard::time_ps t, const std::string& message) {
        if (refused)
            return;
        if (!known.absorbs(message) && ++warned[message] <= 3)
            std::fprintf(stderr, "vboard: %s: %s\n", vboard::format_time(t).c_str(), message.c_str());
        if (a.strict) {
            refused = true;
            s.cpu().stop_soon();
        }
    });
    struct warning_summary {
        std::map<std::string, std::size_t>& counts;
        vboard::known_warnings& known;
        vboard::board& b;
        ~warning_summary()
        {
            for (const auto& [message, n] : counts)
                if (n > 3)
                    std::fprintf(stderr, "vboard: %zu more: %s\n", n - 3, message.c_str());
            for (const auto& line : known.summary())
                std::fprintf(stderr, "vboard: %s\n", line.c_str());
            if (const auto lost = vboard::typed_bytes_dropped(b))
                std::fprintf(stderr, "vboard: %llu typed bytes dropped in all\n", static_cast<unsigned long long>(lost));
        }
    } summary{warned, known, b};

    // From here on every way out finishes the trace.
    const vboard::stop_signals signals;
    std::optional<vboard::vcd_writer> trace;
    if (a.trace)
        trace.emplace(b, *a.trace, vboard::trace_pins(b),
                      a.program.empty() ? std::string("board") : a.program);

    if (a.leds) {
        for (const auto& p : b.parts())
            if (auto* l = dynamic_cast<vboard::leds*>(p.get()))
                l->on_change([&b, l](std::size_t i, bool lit) {
                    std::fprintf(stderr, "vboard: %s: led%zu %s %s\n", vboard::format_time(b.now()).c_str(), i + 1,
                                 l->pin_name(i).c_str(), lit ? "on" : "off");
                });
    }

    std::optional<vboard::pty_console> pty;
    std::optional<vboard::pty_link> link;
    std::string pending;  // console bytes of the current slice, for the pty
    if (a.pty) {
        pty.emplace();
        if (!a.pty_link.empty()) {
            link.emplace(pty->path(), a.pty_link);
            std::fprintf(stderr, "vboard: console on %s (%s)\n", a.pty_link.c_str(), pty->path().c_str());
        } else {
            std::fprintf(stderr, "vboard: console on %s\n", pty->path().c_str());
        }
        b.on_console([&pending](std::uint8_t byte) { pending.push_back(static_cast<char>(byte)); });
    } else {
        b.on_console([](std::uint8_t byte) { std::fputc(byte, stdout); });
    }

    if (a.web) {
        const int status = run_web(a, s, limit, signals);
        if (trace)
            trace->finish();
        return status;
    }

    // stdin: bytes wait until the board listens on its receive pin (a
    // byte sent before the USART has the pin is lost on a real board too,
    // but a pipe cannot wait for it), then go as they arrive, a queue's
    // worth at a time, so a long file is typed at the line's pace.
    std::optional<vboard::stdin_input> input;
    if (!pty)
        input.emplace();
    std::string held;
    auto feed = [&] {
        if (held.empty() && input && input->open() && !vboard::still_typing(b))
            held = input->read(vboard::serial_terminal::input_queue);
        if (!held.empty() && vboard::board_listening(b)) {
            vboard::send_to_board(b, held);
            held.clear();
        }
    };

    // A run that stops on an error still lets the byte on the wire finish.
    const vboard::finish_wire_on_error wire(b);
    // Until the limit or a signal: paced to real time on a terminal, a pty
    // or with --realtime, else flat out.
    const bool paced = pty || a.realtime || isatty(STDOUT_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    const vboard::time_ps start_time = b.now();
    const vboard::time_ps end = limit ? start_time + *limit : vboard::never;
    const vboard::time_ps slice = vboard::ms(10);
    bool console_ok = true;
    int console_errno = 0;
    while (!signals.caught() && !refused && b.now() < end) {
        s.run_until(std::min(end, b.now() + slice));
        if (pty) {
            pty->write(pending);
            pending.clear();
            const std::string typed = pty->read();
            if (!typed.empty())
                vboard::send_to_board(b, typed);
        } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            console_ok = false;
            console_errno = errno;
            break;
        } else {
            feed();
        }
        if (trace && !trace->ok())
            break;  // finish() says why
        if (paced) {
            auto due = start + std::chrono::nanoseconds((b.now() - start_time) / 1000);
            if (gdb)
                due += gdb->halted_for();  // no rush to catch up after a halt
            std::this_thread::sleep_until(due);
        }
    }
    if (gdb)
        gdb->run_ended();
    if (trace)
        trace->finish();
    if (console_ok && !pty && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        console_ok = false;
        console_errno = errno;
    }
    if (!console_ok)
        throw std::runtime_error(std::string("cannot write the console: ") + std::strerror(console_errno));
    if (signals.caught())
        return signals.exit_status();
    return refused ? 1 : 0;
}

int test(const test_args& a)
{
    vboard::suite_options o;
    if (a.frontend == "native") o.frontend = vboard::frontend_request::native;
    else if (a.frontend == "emulated") o.frontend = vboard::frontend_request::emulated;
    else if (a.frontend == "both") o.frontend = vboard::frontend_request::both;
    else if (!a.frontend.empty())
        throw std::invalid_argument("--frontend takes native, emulated or both, not '" + a.frontend + "'");
    check_folders(a.images);
    o.image_dirs = a.images;
    if (!a.junit.empty())
        o.junit = a.junit;
    o.wall_limit_seconds = vboard::wall_limit_seconds(a.wall_limit);
    o.overwrite_traces = a.force;
    if (a.gdb_port >= 0)
        o.gdb_port = gdb_port(a.gdb_port);
    const int status = vboard::run_suite(a.files, o, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout)
        throw std::runtime_error(std::string("cannot write the results: ") + std::strerror(errno));
    return status;
}

int trace_picture(const trace_args& a)
{
    if (a.width < 100 || a.width > 100'000)
        throw std::invalid_argument("--width takes 100 to 100000 pixels, not " + std::to_string(a.width));
    vboard::vcd_trace t;
    try {
        t = vboard::read_vcd(a.vcd);
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(e.what());  // a malformed input, as for the other loaders
    }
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
            if (l.baud < 300 || l.baud > 4'000'000)
                throw std::invalid_argument("--uart " + u + ": the baud rate is outside 300 to 4000000");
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

void print_controls(const vboard::part& part)
{
    for (const auto& c : part.controls())
        std::printf("  --set %s.%s=%s  (%s: %s) %s\n", std::string(part.name()).c_str(), c.name.c_str(),
                    c.value.empty() ? "..." : c.value.c_str(), c.kind.c_str(), c.range.c_str(), c.help.c_str());
}

void list(const std::string& only)
{
    if (!only.empty() && vboard::find_program(only) == nullptr) {
        std::vector<std::string> names;
        for (const auto& p : vboard::programs())
            names.emplace_back(p.name);
        throw std::invalid_argument("unknown program '" + only + "'" + vboard::suggestion(only, names, "programs"));
    }
    for (const auto& p : vboard::programs()) {
        if (!only.empty() && p.name != only)
            continue;
        std::printf("%s  (%s)\n  %s\n", std::string(p.name).c_str(), std::string(p.chip).c_str(),
                    std::string(p.summary).c_str());
        for (const auto& pin : p.pins)
            std::printf("  %-5s %s\n", std::string(pin.pin).c_str(), std::string(pin.role).c_str());
        vboard::board b(std::string(p.chip), {});
        for (const auto& placed : vboard::default_parts(&p)) {
            std::printf("  --part %s\n", placed.text().c_str());
            print_controls(vboard::attach(b, placed));
        }
        std::printf("\n");
    }
    check_stdout("the list");
}

// Every kind of part: its signals (each takes a pin) and its controls.
void list_parts()
{
    for (const auto& k : vboard::part_kinds()) {
        std::printf("%s  %s\n", std::string(k.name).c_str(), std::string(k.summary).c_str());
        std::vector<std::string> pins;
        for (std::size_t i = 0; i < k.signals.size(); ++i) {
            const auto& sig = k.signals[i];
            std::printf("  signal %-8s %s\n", std::string(sig.name).c_str(), std::string(sig.help).c_str());
            pins.push_back("PC" + std::to_string(i));  // a scratch board: any free pins
        }
        std::printf("  --part %s\n", vboard::placement_usage(k).c_str());
        vboard::board b("scratch", {});
        print_controls(vboard::attach(b, vboard::part_placement{&k, pins}));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed pipe is a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"vboard: the demo firmware on a virtual STM32 board", "vboard"};
    app.require_subcommand(1);
    app.footer("\nvboard SUBCOMMAND --help shows a subcommand's options and examples.\n"
               "Start with: vboard list, then vboard run level-probe --for 3s");
    app.set_version_flag("--version", [] { return std::string("vboard " VB_VERSION ", engine ") + vboard::emulated_engine(); },
                         "the version of vboard and of its emulated core's engine");

    run_args ra;
    auto* run_cmd = app.add_subcommand("run", "run a program; its console goes to stdout");
    run_cmd->footer(vboard::run_examples());
    run_cmd->add_option("program", ra.program, "program name (see: vboard list)");
    run_cmd->add_option("--for", ra.duration,
                        "stop after this much virtual time: 3s, 250ms, 10us (default: run until Ctrl-C)")
        ->type_name("DURATION");
    run_cmd->add_option("--set", ra.sets, "PART.CONTROL=VALUE before the start; repeat for several")
        ->allow_extra_args(false);
    run_cmd->add_option("--part", ra.parts,
                        "NAME:SIGNAL=PIN[,SIGNAL=PIN...]: put a part on these pins, or move one; repeat for several")
        ->allow_extra_args(false);
    run_cmd->add_flag("--strict", ra.strict, "end the run with status 1 at the first warning");
    run_cmd->add_flag("-v,--verbose", ra.verbose,
                      "tell each warning, also those the README explains as the firmware's own (default: counted)");
    run_cmd->add_option("--hse", ra.hse, "the board's 8 MHz external clock: present or absent (default: present)");
    run_cmd->add_flag("--native", ra.native, "run the host build of the program");
    run_cmd->add_flag("--emulated", ra.emulated,
                      "run the ARM image on the emulated core (default: the ARM image when built, else the host build)");
    run_cmd->add_option("--elf", ra.elf, "run this ARM image (with --board, and --part for its modules)");
    run_cmd->add_option("--board", ra.board, "the board an --elf image is for, by its chip: e.g. stm32f302r8");
    run_cmd->add_option("--images", ra.images, "look for images in this folder first; repeat for several")
        ->allow_extra_args(false);
    run_cmd->add_option("--trace", ra.trace, "write a VCD of the console and module pins (timescale 1 ps)");
    auto* pty_opt = run_cmd->add_option("--pty", ra.pty_link,
                                        "put the console on a pseudo-terminal, paced to real time; its path on "
                                        "stderr, or --pty LINK: a symbolic link to it there, e.g. /tmp/board")
                        ->expected(0, 1)
                        ->type_name("[LINK]");
    run_cmd->add_option("--gdb", ra.gdb_port, "serve gdb on 127.0.0.1:PORT; the core waits at the reset vector")
        ->type_name("PORT");
    run_cmd->add_flag("--realtime", ra.realtime,
                      "pace the run to real time (default: paced only when stdout is a terminal)");
    run_cmd->add_option("--unmodelled", ra.unmodelled,
                        "an access to a register nobody models: stop (the default) or warn (once per address, "
                        "reads give 0)");
    run_cmd->add_flag("--leds", ra.leds, "print a line on stderr at every change of an LED, with the virtual time");
    run_cmd->add_option("--web", ra.web, "serve a live page of the board on PORT (a free one if none; URL on stderr)")
        ->expected(0, 1);
    run_cmd->add_option("--web-listen", ra.web_listen, "the address the page listens on (default 127.0.0.1)");

    test_args ta;
    auto* test_cmd = app.add_subcommand("test", "run scenario files; one line per failure, then a summary");
    test_cmd->footer(vboard::test_examples());
    test_cmd->add_option("files", ta.files, "scenario files (YAML)");
    test_cmd->add_flag("--help-steps", ta.help_steps, "list every scenario key and step, with its default timeout");
    test_cmd->add_option("--junit", ta.junit, "write a JUnit XML report here");
    test_cmd->add_option("--frontend", ta.frontend,
                         "for scenarios that name none: native, emulated or both "
                         "(default: the ARM image when built, else the host build)");
    test_cmd->add_option("--images", ta.images, "look for images in this folder first; repeat for several")
        ->allow_extra_args(false);
    test_cmd->add_option("--wall-limit", ta.wall_limit,
                         "stop a run after this much wall time: 10s, 2500ms (default: 600s)")
        ->type_name("DURATION");
    test_cmd->add_flag("--force", ta.force, "let scenario traces replace existing files");
    test_cmd->add_option("--gdb", ta.gdb_port, "each emulated run waits for gdb on 127.0.0.1:PORT at the reset vector")
        ->type_name("PORT");

    trace_args tra;
    auto* trace_cmd = app.add_subcommand("trace", "draw a window of a VCD trace as an SVG waveform");
    trace_cmd->footer(vboard::trace_examples());
    trace_cmd->add_option("vcd", tra.vcd, "the trace")->required();
    trace_cmd->add_option("--svg", tra.svg, "the picture to write")->required();
    trace_cmd->add_option("--from", tra.from, "window start, e.g. 1s (default: the start)");
    trace_cmd->add_option("--to", tra.to, "window end, e.g. 1.003s (default: the end)");
    trace_cmd->add_option("--pins", tra.pins, "signals to show, in order: PA2,PA10 or repeated (default: all)")
        ->delimiter(',')
        ->allow_extra_args(false);
    trace_cmd->add_option("--uart", tra.uart, "label the bytes on PIN[:BAUD] (default baud 115200); several: PA2,PA3")
        ->delimiter(',')
        ->allow_extra_args(false);
    trace_cmd->add_option("--width", tra.width, "picture width in pixels (default: 1000)");
    trace_cmd->add_option("--title", tra.title, "a title above the waveforms");

    auto* list_cmd = app.add_subcommand("list", "programs, their boards, pins and part controls");
    list_cmd->footer(vboard::list_examples());
    bool list_kinds = false;
    std::string list_program, list_board;
    list_cmd->add_option("program", list_program, "just this program (default: all)");
    list_cmd->add_flag("--parts", list_kinds, "every kind of part, with its signals and controls");
    list_cmd->add_option("--board", list_board, "this board's chip: every block, its model (or not modelled), IRQs, pins");

    auto* help_cmd = app.add_subcommand("help", "this help, or a subcommand's: vboard help run");
    std::string help_topic;
    help_cmd->add_option("subcommand", help_topic, "run, test, trace or list");

    // vboard alone: the usage, as vboard help gives it
    if (argc <= 1) {
        std::cout << app.help();
        return 0;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vboard: " << e.what() << "\n";
        return 2;
    }

    ra.pty = pty_opt->count() > 0;
    // --pty before the program name took the name as its link
    if (ra.pty && ra.program.empty() && ra.elf.empty() && vboard::find_program(ra.pty_link) != nullptr)
        std::swap(ra.program, ra.pty_link);
    try {
        if (*help_cmd) {
            if (help_topic.empty()) {
                std::cout << app.help();
                return 0;
            }
            for (auto* sub : {run_cmd, test_cmd, trace_cmd, list_cmd})
                if (sub->get_name() == help_topic) {
                    std::cout << sub->help();
                    return 0;
                }
            throw std::invalid_argument("no subcommand '" + help_topic + "'" +
                                        vboard::suggestion(help_topic, {"run", "test", "trace", "list"}, "subcommands"));
        }
        if (*test_cmd && ta.help_steps) {
            std::cout << vboard::scenario_reference();
            return 0;
        }
        if (*test_cmd && ta.files.empty())
            throw std::invalid_argument("name the scenario files to run (vboard test --help-steps shows what they hold)");
        if (*list_cmd) {
            if (!list_board.empty())
                vboard::list_board(list_board, std::cout);
            else
                list_kinds ? list_parts() : list(list_program);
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
