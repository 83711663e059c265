// One scenario on one session. Waits install a watch; the pin and console
// observers call stop_soon() when it is met, and the board runs in bounded
// slices until then or until the wait's deadline in virtual time.
#include "scenario/runner.h"

#include "console/input.h"
#include "scenario/console_pattern.h"
#include "trace/vcd.h"
#include "vboard/gdb_server.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace vboard {
namespace {

// A run returns at least this often; waits re-check their deadline then.
constexpr time_ps slice = ms(100);
// Returns from run_until that moved no virtual time before we call it stuck.
constexpr int max_stalls = 1000;

class scenario_run {
public:
    scenario_run(const scenario& s, board& b, cpu_frontend& cpu, const control_setter& set_control,
                 run_result& result)
        : s_(s), b_(b), cpu_(cpu), set_control_(set_control), result_(result)
    {
        b_.on_console([this](std::uint8_t) { on_console(); });
        b_.on_warning([this](time_ps t, std::string_view kind, const std::string& m) { on_warning(t, kind, m); });
        for (const auto& st : s_.steps) {
            const auto* w = std::get_if<wait_pin_step>(&st.action);
            if (w == nullptr || watched_pins_.count(w->pin))
                continue;
            pin& p = b_.pin_at(w->pin);
            watched_pins_[w->pin] = &p;
            p.observe([this, &p](bool level) {
                if (watch_ == watch::pin && watch_pin_ == &p && level == watch_level_)
                    hit();
            });
        }
    }

    ~scenario_run()
    {
        b_.no_warning_handler();  // the board may outlive this run
        if (warnings_not_kept_ > 0)
            result_.warnings.push_back(std::to_string(warnings_not_kept_) + " more warnings");
    }

    // Runs the steps in order; a wait that runs out or a run that stops
    // ends the scenario, an expectation that fails does not.
    void run()
    {
        for (const auto& st : s_.steps) {
            line_ = st.line;
            what_ = describe(st.action);
            try {
                if (!std::visit([this](const auto& a) { return do_step(a); }, st.action))
                    return;
            } catch (const run_error& e) {
                fail("the run stopped at " + format_time(b_.now()) + ": " + e.what());
                return;
            } catch (const std::invalid_argument& e) {
                fail(e.what());
                return;
            }
        }
    }

private:
    enum class watch { none, text, regex, pin, silence };

    void fail(const std::string& why) { result_.failures.push_back({line_, what_ + ": " + why}); }

    // A warning fails the scenario unless it allows the kind; each message once.
    void on_warning(time_ps t, std::string_view kind, const std::string& m)
    {
        // a fault at every bit of a long run is kept a bounded number of times, then counted
        if (result_.warnings.size() < kept_warnings)
            result_.warnings.push_back(format_time(t) + ": " + m);
        else
            ++warnings_not_kept_;
        const auto& allowed = s_.allow_warnings;
        if (std::find(allowed.begin(), allowed.end(), kind) == allowed.end() && refused_.insert(m).second)
            fail("warning at " + format_time(t) + ": " + m + " (allow-warnings: [" + std::string(kind) +
                 "] lets it pass)");
    }

    void hit()
    {
        if (!hit_) {
            hit_ = true;
            hit_at_ = b_.now();
            hit_console_ = b_.console_end();
        }
        cpu_.stop_soon();
    }

    void on_console()
    {
        const std::string& c = b_.console();
        switch (watch_) {
        case watch::text:
            // The first occurrence after the cursor ends with the byte just received.
            if (b_.console_end() >= cursor_ + text_.size() && c.size() >= text_.size() &&
                c.compare(c.size() - text_.size(), text_.size(), text_) == 0)
                hit();
            break;
        case watch::regex:
            cpu_.stop_soon();  // matched on the host's stack between slices
            break;
        case watch::silence: hit(); break;
        default: break;
        }
    }

    // Runs until done() or the board's time reaches until; true when done.
    template <typename F>
    bool run_watching(time_ps until, F&& done)
    {
        int stalls = 0;
        for (;;) {
            if (done())
                return true;
            const time_ps now = b_.now();
            if (now >= until)
                return false;
            cpu_.run_until(std::min(until, now + slice));
            if (b_.now() == now && ++stalls > max_stalls)
                throw run_error("the board's time stopped at " + format_time(now) + "; the program has ended");
            if (b_.now() != now)
                stalls = 0;
        }
    }

    void run_to(time_ps until)
    {
        run_watching(until, [] { return false; });
    }

    std::string last_line() const
    {
        const std::string& c = b_.console();
        std::size_t end = c.size();
        while (end > 0 && (c[end - 1] == '\n' || c[end - 1] == '\r'))
            --end;
        if (end == 0)
            return "nothing printed yet";
        std::size_t start = c.find_last_of("\r\n", end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        return "last console line " + quote_bytes(std::string_view(c).substr(start, end - start), 80);
    }

    bool do_step(const delay_step& d)
    {
        run_to(b_.now() + d.duration);
        return true;
    }

    // The retained console from the cursor on: the text and the cursor's
    // offset in it (the cursor may have scrolled out of the history).
    std::size_t cursor_offset() const
    {
        const std::uint64_t base = b_.console_base();
        return cursor_ <= base ? 0 : static_cast<std::size_t>(cursor_ - base);
    }

    bool do_step(const wait_serial_step& w)
    {
        const time_ps deadline = b_.now() + w.timeout;
        const std::string& c = b_.console();
        bool found = false;
        if (!w.regex) {
            const auto at = c.find(w.text, cursor_offset());
            if (at != std::string::npos) {
                cursor_ = b_.console_base() + at + w.text.size();
                return true;
            }
            text_ = w.text;
            watch_ = watch::text;
            hit_ = false;
            found = run_watching(deadline, [this] { return hit_; });
            if (found)
                cursor_ = hit_console_;
        } else {
            const console_pattern re(w.text);
            const std::string_view all(c);
            if (const auto end = re.first_match_end(all, cursor_offset())) {
                cursor_ = b_.console_base() + *end;
                return true;
            }
            // From here on a new match ends at a new byte: check each one.
            std::uint64_t checked = b_.console_end();
            watch_ = watch::regex;
            found = run_watching(deadline, [&] {
                const std::uint64_t base = b_.console_base();
                checked = std::max(checked, base);
                for (; checked < b_.console_end(); ++checked) {
                    const auto upto = static_cast<std::size_t>(checked + 1 - base);
                    if (const auto end = re.match_made_by_last_byte(std::string_view(c).substr(0, upto), cursor_offset())) {
                        cursor_ = base + *end;
                        return true;
                    }
                }
                return false;
            });
            if (!found && re.first_match_end(c, cursor_offset())) {
                watch_ = watch::none;
                fail("a match spans more than the last " + std::to_string(console_pattern::window) +
                     " bytes of console, more than a wait follows (at " + format_time(b_.now()) + ")");
                return false;
            }
        }
        watch_ = watch::none;
        if (!found)
            fail("not seen within " + format_time(w.timeout) + " (at " + format_time(b_.now()) + "; " + last_line() +
                 ")");
        return found;
    }

    bool do_step(const write_serial_step& w)
    {
        send_to_board(b_, w.bytes);
        return true;
    }

    bool do_step(const set_control_step& s)
    {
        set_control_(s.part + "." + s.control, s.value);
        return true;
    }

    bool do_step(const expect_pin_step& e)
    {
        const pin& p = b_.pin_at(e.pin);
        if (p.level() != e.level)
            fail(e.pin + " is " + (p.level() ? "1" : "0") + " at " + format_time(b_.now()));
        return true;
    }

    bool do_step(const expect_voltage_step& e)
    {
        const double v = b_.pin_at(e.pin).voltage();
        if (std::fabs(v - e.volts) > e.tolerance + 1e-9) {  // 1.65 against 1.66 +- 0.01 is within
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s is %.4g V, not %.4g V +- %.4g V", e.pin.c_str(), v, e.volts,
                          e.tolerance);
            fail(buf + std::string(" at ") + format_time(b_.now()));
        }
        return true;
    }

    bool do_step(const wait_pin_step& w)
    {
        pin* p = watched_pins_.at(w.pin);
        const time_ps start = b_.now();
        watch_pin_ = p;
        watch_level_ = w.level;
        watch_ = watch::pin;
        hit_ = false;
        const bool found = run_watching(start + w.timeout, [&] { return hit_ || p->level() == w.level; });
        watch_ = watch::none;
        if (!found)
            fail(w.pin + " stayed " + (p->level() ? "1" : "0") + " for " + format_time(w.timeout) + " (at " +
                 format_time(b_.now()) + ")");
        return found;
    }

    bool do_step(const serial_silence_step& s)
    {
        const time_ps start = b_.now();
        const time_ps end = start + s.duration;
        const std::uint64_t before = b_.console_end();
        watch_ = watch::silence;
        hit_ = false;
        // a byte at the very end has followed the whole silence
        const bool printed = run_watching(end, [this] { return hit_; }) && hit_at_ < end;
        watch_ = watch::none;
        if (printed) {
            const std::uint64_t from = std::max(before, b_.console_base());
            const std::string_view out =
                std::string_view(b_.console()).substr(static_cast<std::size_t>(from - b_.console_base()));
            fail(quote_bytes(out, 40) + " printed at " + format_time(hit_at_) + ", " + format_time(hit_at_ - start) +
                 " into the silence");
            run_to(end);  // later steps keep their timing
        }
        return true;
    }

    const scenario& s_;
    board& b_;
    cpu_frontend& cpu_;
    const control_setter& set_control_;
    run_result& result_;
    std::map<std::string, pin*> watched_pins_;
    std::set<std::string> refused_;  // warnings already failed
    static constexpr std::size_t kept_warnings = 1000;
    std::uint64_t warnings_not_kept_ = 0;

    int line_ = 0;
    std::string what_;
    std::uint64_t cursor_ = 0;  // console position after the last match

    watch watch_ = watch::none;
    std::string text_;
    pin* watch_pin_ = nullptr;
    bool watch_level_ = false;
    bool hit_ = false;
    time_ps hit_at_ = 0;
    std::uint64_t hit_console_ = 0;
};

const char* frontend_name(frontend_choice f)
{
    switch (f) {
    case frontend_choice::native: return "native";
    case frontend_choice::emulated: return "emulated";
    default: return "automatic";
    }
}

// Where this run's trace goes, if anywhere; refuses to replace a file
// unless told to.
std::optional<std::string> trace_file(const scenario& s, const std::string& frontend, const run_options& o)
{
    if (!o.trace && !s.trace)
        return std::nullopt;
    std::filesystem::path p = o.trace ? *o.trace : *s.trace;
    if (o.trace_per_frontend)
        p.replace_filename(p.stem().string() + "." + frontend + p.extension().string());
    std::error_code ec;
    if (!o.trace && !o.overwrite_trace && !s.trace_overwrite && std::filesystem::exists(p, ec))
        throw std::runtime_error("the trace " + p.string() +
                                 " exists already; vboard test --force or trace: {file: ..., overwrite: true} replaces it");
    return p.string();
}

}  // namespace

void run_steps(const scenario& s, board& b, cpu_frontend& cpu, const control_setter& set_control, run_result& result)
{
    scenario_run run(s, b, cpu, set_control, result);
    run.run();
    result.virtual_time = b.now();
    result.console = b.console();
    result.passed = result.failures.empty();
}

std::vector<frontend_choice> frontends_for(const scenario& s, frontend_request runner_choice)
{
    const frontend_request r = s.frontend != frontend_request::runner ? s.frontend : runner_choice;
    switch (r) {
    case frontend_request::native: return {frontend_choice::native};
    case frontend_request::emulated: return {frontend_choice::emulated};
    case frontend_request::both: return {frontend_choice::native, frontend_choice::emulated};
    default: return {frontend_choice::automatic};
    }
}

run_result run_scenario(const scenario& s, frontend_choice frontend, const run_options& options)
{
    const auto wall_start = std::chrono::steady_clock::now();
    run_result result;
    result.file = s.file;
    result.name = s.name;
    result.frontend = frontend_name(frontend);

    session_config cfg;
    cfg.program = s.program;
    cfg.frontend = frontend;
    cfg.options = s.options;
    cfg.image_dirs = options.image_dirs;
    for (const auto& p : s.parts)
        cfg.parts.push_back(p.text);
    for (const auto& c : s.controls)
        cfg.controls.emplace_back(c.target, c.value);
    cfg.on_warning = [&result](time_ps t, const std::string& m) { result.warnings.push_back(format_time(t) + ": " + m); };

    std::optional<std::string> trace_path;
    try {
        trace_path = trace_file(s, result.frontend, options);
    } catch (const std::runtime_error& e) {
        result.failures.push_back({s.trace_line, e.what()});
        result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        return result;
    }
    try {
        std::optional<gdb_server> gdb;
        if (options.gdb_port && frontend != frontend_choice::native) {
            gdb.emplace(*options.gdb_port, [](const std::string& line) {
                std::fprintf(stderr, "vboard: gdb: %s\n", line.c_str());
            });
            cfg.debugger = &*gdb;
        }
        session ses(cfg);
        result.frontend = std::string(ses.cpu().kind());
        std::optional<vcd_writer> trace;
        if (trace_path)
            trace.emplace(ses.the_board(), *trace_path, trace_pins(ses.the_board()), s.program);
        run_steps(s, ses.the_board(), ses.cpu(),
                  [&ses](std::string_view t, std::string_view v) { ses.set_control(t, v); }, result);
        if (trace)
            trace->finish();
        if (gdb)
            gdb->run_ended();
    } catch (const std::exception& e) {
        // no session, an image that does not load, a trace that cannot be written
        result.failures.push_back({s.program_line, e.what()});
    }
    result.passed = result.failures.empty();
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return result;
}

}  // namespace vboard
