// `vboard test`: load every file, run each scenario in a child process of its
// own (a program's host build is loaded once per process, and a run that
// crashes takes only itself down), report.
#include "scenario/runner.h"

#include "cli/run_helpers.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

namespace vboard {
namespace {

void put(std::string& out, std::string_view field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

bool take(std::string_view& in, std::string& field)
{
    const auto colon = in.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 12)
        return false;
    std::size_t n = 0;
    for (char c : in.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    in.remove_prefix(colon + 1);
    if (n > in.size())
        return false;
    field.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

std::string xml_escape(std::string_view s)
{
    std::string out;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default:
            // XML 1.0 has no way to carry other control bytes; show them as text
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string run_label(const run_result& r, bool with_frontend)
{
    return r.file + (with_frontend ? " [" + r.frontend + "]" : std::string());
}

// Runs in a child; the parent reads the encoded result from a pipe. A child
// that dies or overruns the wall limit yields a failed result saying so.
run_result run_isolated(const scenario& s, frontend_choice f, const suite_options& o, const run_options& ro)
{
    run_result failed;
    failed.file = s.file;
    failed.name = s.name;
    // the front-end the session would choose: the ARM image when it is built
    const bool emulated = f == frontend_choice::emulated ||
                          (f == frontend_choice::automatic &&
                           find_image(s.program + ".elf", image_search_path(o.image_dirs)).has_value());
    failed.frontend = emulated ? "emulated" : "native";
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // The run dies with the suite, and by its own alarm a little after
        // the wall limit should the parent be stopped rather than killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(3);
        signal(SIGALRM, SIG_DFL);
        const double watchdog = o.wall_limit_seconds + 1.0;
        itimerval t{};
        t.it_value.tv_sec = static_cast<time_t>(watchdog);
        t.it_value.tv_usec = static_cast<suseconds_t>((watchdog - static_cast<double>(t.it_value.tv_sec)) * 1e6);
        setitimer(ITIMER_REAL, &t, nullptr);
        close(fds[0]);
        const std::string bytes = encode(run_scenario(s, f, ro));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0 && errno != EINTR)
                _exit(3);
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::string bytes;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.wall_limit_seconds);
    bool overran = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            overran = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buf[65536];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (overran) {
        failed.failures.push_back({s.program_line, "still running after " +
                                                       format_time(static_cast<time_ps>(o.wall_limit_seconds * 1e12)) +
                                                       " of wall time; stopped"});
        return failed;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        failed.failures.push_back({s.program_line, "still running after " +
                                                       format_time(static_cast<time_ps>(o.wall_limit_seconds * 1e12)) +
                                                       " of wall time; stopped by its own watchdog"});
        return failed;
    }
    if (WIFSIGNALED(status)) {
        failed.failures.push_back({s.program_line, std::string("the run crashed: ") + strsignal(WTERMSIG(status))});
        return failed;
    }
    auto r = decode(bytes);
    if (!r) {
        failed.failures.push_back({s.program_line, "the run ended without a result (exit status " +
                                                       std::to_string(WEXITSTATUS(status)) + ")"});
        return failed;
    }
    return *r;
}

}  // namespace

std::string encode(const run_result& r)
{
    std::string out = "vbr1";
    put(out, r.file);
    put(out, r.name);
    put(out, r.frontend);
    put(out, r.passed ? "1" : "0");
    put(out, std::to_string(r.virtual_time));
    put(out, std::to_string(r.wall_seconds));
    put(out, r.console);
    put(out, std::to_string(r.failures.size()));
    for (const auto& f : r.failures) {
        put(out, std::to_string(f.line));
        put(out, f.message);
    }
    put(out, std::to_string(r.warnings.size()));
    for (const auto& w : r.warnings)
        put(out, w);
    return out;
}

std::optional<run_result> decode(std::string_view in)
{
    if (in.substr(0, 4) != "vbr1")
        return std::nullopt;
    in.remove_prefix(4);
    run_result r;
    std::string f;
    auto number = [&](auto& v) {
        if (!take(in, f) || f.empty() || f.size() > 19 || f.find_first_not_of("0123456789") != std::string::npos)
            return false;
        v = static_cast<std::remove_reference_t<decltype(v)>>(std::stoull(f));
        return true;
    };
    std::string wall;
    std::size_t n = 0;
    if (!take(in, r.file) || !take(in, r.name) || !take(in, r.frontend) || !take(in, f))
        return std::nullopt;
    r.passed = f == "1";
    if (!number(r.virtual_time) || !take(in, wall) || !take(in, r.console) || !number(n))
        return std::nullopt;
    try {
        r.wall_seconds = std::stod(wall);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < n; ++i) {
        step_failure sf;
        std::string msg;
        if (!number(sf.line) || !take(in, sf.message))
            return std::nullopt;
        r.failures.push_back(std::move(sf));
    }
    if (!number(n))
        return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
        std::string w;
        if (!take(in, w))
            return std::nullopt;
        r.warnings.push_back(std::move(w));
    }
    if (!in.empty())
        return std::nullopt;
    return r;
}

std::string junit_report(const std::vector<run_result>& results)
{
    std::size_t failures = 0;
    double total = 0;
    for (const auto& r : results) {
        failures += r.passed ? 0 : 1;
        total += r.wall_seconds;
    }
    std::ostringstream x;
    x.setf(std::ios::fixed);
    x.precision(3);
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x << "<testsuites tests=\"" << results.size() << "\" failures=\"" << failures << "\" time=\"" << total << "\">\n";
    x << "  <testsuite name=\"vboard scenarios\" tests=\"" << results.size() << "\" failures=\"" << failures
      << "\" errors=\"0\" time=\"" << total << "\">\n";
    for (const auto& r : results) {
        x << "    <testcase classname=\"" << xml_escape(r.file) << "\" name=\"" << xml_escape(r.name) << " ["
          << xml_escape(r.frontend) << "]\" time=\"" << r.wall_seconds << "\">\n";
        for (const auto& f : r.failures) {
            const std::string where = r.file + ":" + std::to_string(f.line);
            x << "      <failure message=\"" << xml_escape(f.message) << "\">" << xml_escape(where + ": " + f.message)
              << "</failure>\n";
        }
        x << "      <system-out>" << xml_escape(r.console) << "</system-out>\n";
        if (!r.warnings.empty()) {
            std::string w;
            for (const auto& line : r.warnings)
                w += line + "\n";
            x << "      <system-err>" << xml_escape(w) << "</system-err>\n";
        }
        x << "    </testcase>\n";
    }
    x << "  </testsuite>\n</testsuites>\n";
    return x.str();
}

int run_suite(const std::vector<std::string>& files, const suite_options& o, std::ostream& out, std::ostream& err)
{
    std::vector<scenario> loaded;
    bool malformed = false;
    for (const auto& f : files) {
        try {
            loaded.push_back(load_scenario(f));
        } catch (const scenario_error& e) {
            err << e.what() << "\n";
            malformed = true;
        }
    }
    if (malformed)
        return 2;

    std::vector<run_result> results;
    for (const auto& s : loaded) {
        const auto fronts = frontends_for(s, o.frontend);
        for (const auto f : fronts) {
            run_result r;
            run_options ro;
            ro.image_dirs = o.image_dirs;
            ro.trace_per_frontend = fronts.size() > 1;  // one file each
            ro.overwrite_trace = o.overwrite_traces;
            ro.gdb_port = o.gdb_port;
            r = o.isolate ? run_isolated(s, f, o, ro) : run_scenario(s, f, ro);
            // a fault that repeats (contention at every bit) is told a few times, then counted;
            // the firmware's own, as the README explains them, only counted
            known_warnings known(find_program(s.program), false);
            std::vector<std::string> told;
            for (const auto& w : r.warnings) {
                const auto at = w.find(": ");  // "TIME: message"
                if (!known.absorbs(at == std::string::npos ? w : w.substr(at + 2)))
                    told.push_back(w);
            }
            constexpr std::size_t shown_warnings = 5;
            for (std::size_t i = 0; i < told.size() && i < shown_warnings; ++i)
                out << r.file << ": warning: " << told[i] << "\n";
            if (told.size() > shown_warnings)
                out << r.file << ": warning: " << told.size() - shown_warnings << " more (all in the JUnit report)\n";
            for (const auto& line : known.summary("each is in the JUnit report"))
                out << r.file << ": warning: " << line << "\n";
            for (const auto& fl : r.failures)
                out << r.file << ":" << fl.line << ": " << (fronts.size() > 1 ? "[" + r.frontend + "] " : "")
                    << fl.message << "\n";
            out << (r.passed ? "PASS " : "FAIL ") << run_label(r, true) << " (" << format_time(r.virtual_time)
                << " virtual)\n";
            out.flush();
            results.push_back(std::move(r));
        }
    }
    std::size_t passed = 0;
    for (const auto& r : results)
        passed += r.passed ? 1 : 0;
    bool report_written = true;
    if (o.junit) {
        std::ofstream j(*o.junit, std::ios::binary);
        j << junit_report(results);
        j.close();
        if (!j) {
            err << "vboard: cannot write the JUnit report " << *o.junit << "\n";
            report_written = false;
        }
    }
    out << passed << " passed, " << results.size() - passed << " failed\n";
    return passed == results.size() && report_written ? 0 : 1;
}

}  // namespace vboard
