// The live page's cost to the board: virtual seconds per wall second flat out
// with no view, with the view and no tab, and with tabs attached reading the
// event stream as the page does; and at 1x, the wall time from a control
// posted to the API to the pin change on the board and to the event a tab gets.
#include "web/live.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
constexpr double flat_out = std::numeric_limits<double>::infinity();

double seconds_since(steady::time_point t0) { return std::chrono::duration<double>(steady::now() - t0).count(); }

vboard::session_config config(const char* program, vboard::frontend_choice f)
{
    vboard::session_config c;
    c.program = program;
    c.frontend = f;
    return c;
}

// A tab: the event stream read as it comes, the state now and then.
class tab {
public:
    explicit tab(std::uint16_t port)
        : events_([this, port] {
              httplib::Client c("127.0.0.1", port);
              c.set_read_timeout(2, 0);
              c.Get("/api/events", [this](const char*, std::size_t n) {
                  bytes_ += n;
                  return !done_.load();
              });
          }),
          polls_([this, port] {
              httplib::Client c("127.0.0.1", port);
              while (!done_.load()) {
                  c.Get("/api/state");
                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
              }
          })
    {
    }
    ~tab()
    {
        done_ = true;
        events_.join();
        polls_.join();
    }
    std::size_t bytes() const { return bytes_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> bytes_{0};
    std::thread events_, polls_;
};

// Virtual seconds per wall second over `run` of virtual time, flat out.
double speed(const char* program, vboard::frontend_choice f, int view_tabs, vboard::time_ps run,
             std::size_t* streamed = nullptr)
{
    vboard::session s(config(program, f));
    s.run_for(vboard::ms(100));  // past the start-up
    if (view_tabs < 0) {
        const auto t0 = steady::now();
        s.run_for(run);
        return static_cast<double>(run) / 1e12 / seconds_since(t0);
    }
    vboard::web::live_options o;
    o.rate = flat_out;
    o.limit = run;
    vboard::web::live_view view(s, o);
    std::vector<std::unique_ptr<tab>> tabs;
    for (int i = 0; i < view_tabs; ++i)
        tabs.push_back(std::make_unique<tab>(view.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the streams are open
    const auto t0 = steady::now();
    view.run([] { return false; }, [] {});
    const double v = static_cast<double>(run) / 1e12 / seconds_since(t0);
    if (streamed != nullptr && !tabs.empty())
        *streamed = tabs.front()->bytes();
    return v;
}

double median3(const std::function<double()>& fn)
{
    double v[3] = {fn(), fn(), fn()};
    std::sort(std::begin(v), std::end(v));
    return v[1];
}

// Each run lasts about 1.5 s of wall time, so that the page's 25 updates a
// second are a fair share of it.
void speeds(const char* program, vboard::frontend_choice f, const char* frontend)
{
    try {
        const double estimate = speed(program, f, -1, vboard::sec(2));
        const vboard::time_ps run = std::clamp<vboard::time_ps>(
            static_cast<vboard::time_ps>(estimate * 1.5) * vboard::sec(1), vboard::sec(2), vboard::sec(20000));
        std::size_t bytes = 0;
        const double bare = speed(program, f, -1, run);
        const double none = median3([&] { return speed(program, f, 0, run); });
        const double one = median3([&] { return speed(program, f, 1, run, &bytes); });
        const double four = speed(program, f, 4, run);
        std::printf("  %-12s %-9s %9.1f %9.1f %9.1f %9.1f   %5.1f %%  (%zu KiB streamed to the tab)\n", program,
                    frontend, bare, none, one, four, 100.0 * (1.0 - one / none), bytes / 1024);
    } catch (const std::exception& e) {
        std::printf("  %-12s %-9s skipped: %s\n", program, frontend, e.what());
    }
}

void latency()
{
    vboard::session s(config("level-probe", vboard::frontend_choice::automatic));
    vboard::web::live_options o;
    o.rate = 1;
    vboard::web::live_view view(s, o);
    std::atomic<std::int64_t> changed_ns{0};
    s.the_board().pin_at("PA10").observe([&changed_ns](bool) {
        changed_ns = steady::now().time_since_epoch().count();
    });
    std::atomic<bool> done{false};
    std::vector<double> to_pin, to_tab;
    std::thread client([&] {
        std::atomic<std::int64_t> seen_ns{0};
        std::atomic<int> want{-1};  // the level of PA10 awaited in the stream
        std::atomic<bool> stop_stream{false};
        std::thread stream([&] {
            httplib::Client c("127.0.0.1", view.port());
            c.set_read_timeout(5, 0);
            std::string buf;
            c.Get("/api/events", [&](const char* d, std::size_t n) {
                buf.append(d, n);
                std::size_t end;
                while ((end = buf.find("\n\n")) != std::string::npos) {
                    const std::string msg = buf.substr(0, end);
                    buf.erase(0, end + 2);
                    const auto at = msg.find("\"name\":\"PA10\"");
                    const auto lv = msg.find("\"level\":", at);
                    if (at != std::string::npos && lv != std::string::npos && want.load() >= 0 &&
                        msg[lv + 8] - '0' == want.load() && seen_ns.load() == 0)
                        seen_ns = steady::now().time_since_epoch().count();
                }
                return !stop_stream.load();
            });
        });
        httplib::Client c("127.0.0.1", view.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (int i = 0; i < 20; ++i) {
            const bool low = i % 2 == 0;
            changed_ns = 0;
            seen_ns = 0;
            want = low ? 0 : 1;
            const auto t0 = steady::now().time_since_epoch().count();
            c.Post("/api/control", low ? "analog.digital=low" : "analog.digital=high", "text/plain");
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (changed_ns.load() != 0)
                to_pin.push_back(static_cast<double>(changed_ns.load() - t0) / 1e6);
            if (seen_ns.load() != 0)
                to_tab.push_back(static_cast<double>(seen_ns.load() - t0) / 1e6);
        }
        stop_stream = true;
        stream.join();
        done = true;
    });
    view.run([&done] { return done.load(); }, [] {});
    client.join();
    auto show = [](const char* what, std::vector<double> v) {
        if (v.empty()) {
            std::printf("  %-40s no samples\n", what);
            return;
        }
        std::sort(v.begin(), v.end());
        std::printf("  %-40s median %6.2f ms, max %6.2f ms (%zu changes)\n", what, v[v.size() / 2], v.back(), v.size());
    };
    show("POST to the pin change on the board", to_pin);
    show("POST to the change in a tab's stream", to_tab);
}

}  // namespace

int main()
{
    std::printf("web view: virtual s per wall s flat out; bare is the board without the view\n");
    std::printf("  %-12s %-9s %9s %9s %9s %9s   %s\n", "program", "front-end", "bare", "no tab", "1 tab", "4 tabs",
                "cost of 1 tab (target: at most 20 %)");
    for (const char* p : {"level-probe", "knob-probe", "tint-probe"}) {
        speeds(p, vboard::frontend_choice::native, "native");
        speeds(p, vboard::frontend_choice::emulated, "emulated");
    }
    std::printf("web view at 1x: control latency (level-probe, analog.digital)\n");
    latency();
    return 0;
}
