#include "web/live.h"

#include "console/input.h"
#include "parts/serial_terminal.h"
#include "trace/vcd.h"
#include "web/controls.h"
#include "web/events.h"
#include "web/json.h"

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vboard::web {
namespace {

using steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t max_console_post = 4096;     // bytes one request may type
constexpr std::size_t max_streams = 16;            // event streams at once
constexpr std::size_t console_in_state = 16384;    // console tail a new tab gets
constexpr auto publish_every = std::chrono::milliseconds(40);
constexpr auto request_wait = std::chrono::seconds(5);

// A bad request, answered with this status and the message as one line.
struct http_error : std::runtime_error {
    int status;
    http_error(int s, const std::string& why) : std::runtime_error(why), status(s) {}
};

// Work for the board's thread, posted by the server's threads; each poster
// waits for its own result (or the exception the work threw).
class board_queue {
public:
    template <typename F>
    auto call(F fn) -> decltype(fn())
    {
        using result = decltype(fn());
        auto task = std::make_shared<std::packaged_task<result()>>(std::move(fn));
        auto done = task->get_future();
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                throw http_error(503, "the board has stopped");
            tasks_.push_back([task] { (*task)(); });
        }
        wake_.notify_one();
        if (done.wait_for(request_wait) != std::future_status::ready)
            throw http_error(503, "the board did not answer in time");
        try {
            return done.get();
        } catch (const std::future_error&) {
            throw http_error(503, "the board has stopped");
        }
    }

    void run_pending()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& t : now)
            t();
    }

    // Sleeps until t, or until work arrives.
    void wait_until(steady::time_point t)
    {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, t, [this] { return !tasks_.empty(); });
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        tasks_.clear();  // their posters hear a broken promise
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

std::string mode_name(const pin& p)
{
    switch (p.mode()) {
    case pin_mode::input: return "in";
    case pin_mode::output: return p.open_drain() ? "out-od" : "out";
    case pin_mode::alternate: return "af" + std::to_string(p.af());
    case pin_mode::analog: return "analog";
    }
    return "in";
}

std::string drive_name(drive d)
{
    switch (d) {
    case drive::low: return "low";
    case drive::high: return "high";
    case drive::pull_up: return "pull-up";
    case drive::pull_down: return "pull-down";
    case drive::none: break;
    }
    return "none";
}

std::string rate_name(double rate)
{
    if (rate == 0)
        return "pause";
    if (std::isinf(rate))
        return "max";
    return rate == 0.1 ? "0.1" : json_number(rate);
}

double micros(time_ps t) { return static_cast<double>(t) / 1e6; }

}  // namespace

std::string find_page_root()
{
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("VBOARD_WEB"); env && *env)
        candidates.emplace_back(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(exe.parent_path().parent_path() / "share" / "vboard" / "web");
    for (const auto& c : candidates)
        if (fs::is_regular_file(c / "index.html", ec))
            return c.string();
    return {};
}

double parse_rate(std::string_view text)
{
    std::string t(text);
    if (!t.empty() && t.back() == 'x')
        t.pop_back();
    if (t == "pause") return 0;
    if (t == "0.1") return 0.1;
    if (t == "1") return 1;
    if (t == "10") return 10;
    if (t == "max") return std::numeric_limits<double>::infinity();
    throw std::invalid_argument("speed '" + std::string(text) + "' is not one of pause, 0.1, 1, 10, max");
}

struct live_view::impl {
    session& s;
    board& b;
    live_options options;
    const program_info* program;
    std::vector<std::pair<std::string, std::string>> pins;  // name, role
    std::vector<bool> led_pins;                              // by the index of pins
    control_panel panel;
    recorder rec;
    broadcaster events;
    board_queue queue;
    httplib::Server server;
    std::thread server_thread;
    std::vector<std::string> allowed_hosts;
    bool any_ip_host = false;  // listening on every address: a numeric Host is ours
    std::atomic<std::size_t> streams{0};

    double rate;
    steady::time_point anchor_wall;
    time_ps anchor_virtual = 0;
    steady::time_point last_publish;
    time_ps published_time = never;
    std::uint64_t published_generation = 0;

    impl(session& sess, live_options o)
        : s(sess),
          b(sess.the_board()),
          options(std::move(o)),
          program(sess.program()),
          panel(sess),
          rec(sess.the_board(), trace_pins(sess.the_board())),
          rate(options.rate)
    {
        // A pin's role as the program tells it, else the part signals wired to it.
        for (const auto& name : trace_pins(b)) {
            std::string role;
            if (program != nullptr)
                for (const auto& u : program->pins)
                    if (u.pin == name)
                        role = u.role;
            for (const auto& p : b.parts())
                for (const auto& w : p->wiring())
                    if (role.empty() && w.pin == name)
                        role = std::string(p->name()) + " " + w.signal;
            pins.emplace_back(name, role);
            bool led = role.find("LED") != std::string::npos;
            for (const auto& p : b.parts())
                for (const auto& w : p->wiring())
                    led = led || (w.pin == name && p->name().starts_with("led"));
            led_pins.push_back(led);
        }
    }

    void reanchor()
    {
        anchor_wall = steady::now();
        anchor_virtual = b.now();
    }

    std::string pin_state(const std::string& name, const std::string& role)
    {
        const pin& p = b.pin_at(name);
        std::string out = "{\"name\":" + json_string(name) + ",\"role\":" + json_string(role) +
                          ",\"level\":" + (p.level() ? "1" : "0") + ",\"mode\":" + json_string(mode_name(p)) +
                          ",\"drive\":" + json_string(drive_name(p.mcu_drive())) +
                          ",\"fight\":" + (p.in_contention() ? "true" : "false");
        if (p.mode() == pin_mode::analog)
            out += ",\"volts\":" + json_number(p.voltage());
        return out + "}";
    }

    // The pins, the LEDs and the time: in the state and in every event.
    std::string live_fields()
    {
        std::string out = "\"t\":" + json_number(micros(b.now())) + ",\"time\":" + json_string(format_time(b.now())) +
                          ",\"speed\":" + json_string(rate_name(rate)) +
                          ",\"gen\":" + std::to_string(panel.generation()) + ",\"pins\":[";
        std::string leds;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            out += (i ? "," : "") + pin_state(pins[i].first, pins[i].second);
            // An LED (a program's pin said to drive one, or an LED part's) lights while its line is high.
            if (led_pins[i])
                leds += std::string(leds.empty() ? "" : ",") + "{\"pin\":" + json_string(pins[i].first) +
                        ",\"lit\":" + (b.pin_at(pins[i].first).level() ? "true" : "false") + "}";
        }
        return out + "],\"leds\":[" + leds + "]";
    }

    void publish(bool force)
    {
        recorder::batch batch = rec.take();
        const bool moved = !batch.console.empty() || !batch.pins.empty() || b.now() != published_time ||
                           panel.generation() != published_generation;
        last_publish = steady::now();
        if ((!moved && !force) || events.listeners() == 0)
            return;
        published_time = b.now();
        published_generation = panel.generation();
        std::string msg = "{" + live_fields() + ",\"console\":" + json_bytes(batch.console) + ",\"edges\":[";
        for (std::size_t i = 0; i < batch.pins.size(); ++i) {
            const auto& p = batch.pins[i];
            msg += std::string(i ? "," : "") + "{\"pin\":" + json_string(p.pin) + ",\"more\":" +
                   std::to_string(p.more) + ",\"e\":[";
            for (std::size_t k = 0; k < p.edges.size(); ++k)
                msg += (k ? "," : "") + json_number(micros(p.edges[k].first)) + (p.edges[k].second ? ",1" : ",0");
            msg += "]}";
        }
        events.publish(msg + "]}");
    }

    std::string state()
    {
        publish(true);  // what the tab gets here, later events do not repeat
        const std::string& console = b.console();
        const std::size_t from = console.size() > console_in_state ? console.size() - console_in_state : 0;
        std::string out = "{\"program\":" + json_string(program ? std::string(program->name) : std::string()) +
                          ",\"chip\":" + json_string(b.chip()) + ",\"seq\":" + std::to_string(events.last()) + "," +
                          live_fields() + ",\"console\":" + json_bytes(std::string_view(console).substr(from));
        if (auto* t = dynamic_cast<serial_terminal*>(b.find_part("terminal")))
            out += ",\"baud\":" + std::to_string(t->baud());
        out += ",\"parts\":[";
        bool first_part = true;
        std::string current;
        for (const auto& c : panel.table()) {
            if (c.part != current) {
                std::string wires;
                if (const part* p = b.find_part(c.part))
                    for (const auto& w : p->wiring())
                        wires += std::string(wires.empty() ? "" : ",") + "{\"signal\":" + json_string(w.signal) +
                                 ",\"pin\":" + json_string(w.pin) + "}";
                out += std::string(first_part ? "" : "]},") + "{\"name\":" + json_string(c.part) + ",\"wires\":[" +
                       wires + "],\"controls\":[";
                current = c.part;
                first_part = false;
            } else {
                out += ",";
            }
            out += "{\"name\":" + json_string(c.name) + ",\"kind\":" + json_string(c.kind) +
                   ",\"unit\":" + json_string(c.unit) + ",\"range\":" + json_string(c.range) +
                   ",\"help\":" + json_string(c.help) +
                   ",\"value\":" + json_string(c.value);
            if (c.min && c.max)
                out += ",\"min\":" + json_number(*c.min) + ",\"max\":" + json_number(*c.max);
            out += "}";
        }
        return out + (first_part ? "]}" : "]}]}");
    }

    // Host names this server answers to: a page of another site that
    // resolves its own name to this address (DNS rebinding) is refused.
    bool host_allowed(const std::string& host) const
    {
        for (const auto& h : allowed_hosts)
            if (host == h)
                return true;
        if (!any_ip_host)
            return false;
        const std::string suffix = ":" + std::to_string(port_);
        if (!host.ends_with(suffix))
            return false;
        const std::string name = host.substr(0, host.size() - suffix.size());
        if (name.starts_with("[") && name.ends_with("]"))
            return true;
        return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
    }

    std::uint16_t port_ = 0;

    void routes();
    void listen();
};

void live_view::impl::routes()
{
    // A stream holds its thread; an idle keep-alive connection too, for a while.
    server.new_task_queue = [] { return new httplib::ThreadPool(max_streams + 32); };
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(64 * 1024);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& why) {
            res.status = status;
            res.set_content(why + "\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        };
        const std::string host = req.get_header_value("Host");
        if (!host_allowed(host))
            return refuse(403, "Host '" + host + "' is not this board's address");
        // A page of another site may still post through the user's browser
        // to the right Host: browsers name the page in Origin.
        if (req.method != "GET" && req.method != "HEAD") {
            const std::string origin = req.get_header_value("Origin");
            if (!origin.empty() && origin != "http://" + host)
                return refuse(403, "requests from '" + origin + "' are refused");
            if (req.get_header_value("Sec-Fetch-Site") == "cross-site")
                return refuse(403, "cross-site requests are refused");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty())
            res.set_content(res.status == 404 ? "no such resource: " + req.path + "\n"
                                              : "request refused (" + std::to_string(res.status) + ")\n",
                            "text/plain");
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        res.status = 500;
        std::string why = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        res.set_content(why + "\n", "text/plain");
    });

    // Runs fn on the board; a refused value or a bad request becomes a 4xx.
    auto on_board = [this](httplib::Response& res, auto fn) {
        try {
            res.set_content(queue.call(fn), "application/json");
        } catch (const http_error& e) {
            res.status = e.status;
            res.set_content(std::string(e.what()) + "\n", "text/plain");
        } catch (const std::invalid_argument& e) {
            res.status = 400;
            res.set_content(std::string(e.what()) + "\n", "text/plain");
        }
    };

    server.Get("/api/state", [this, on_board](const httplib::Request&, httplib::Response& res) {
        on_board(res, [this] { return state(); });
    });
    server.Post("/api/control", [this, on_board](const httplib::Request& req, httplib::Response& res) {
        // The body is what --set takes: PART.CONTROL=VALUE.
        std::string body = req.body;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        on_board(res, [this, body] {
            const auto eq = body.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("'" + body + "' is not PART.CONTROL=VALUE");
            panel.set(body.substr(0, eq), body.substr(eq + 1));
            publish(true);  // the tabs see the change now, not at the next update
            return std::string("{\"ok\":true}");
        });
    });
    server.Post("/api/console", [this, on_board](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > max_console_post) {
            res.status = 413;
            res.set_content("at most " + std::to_string(max_console_post) + " bytes at a time\n", "text/plain");
            return;
        }
        on_board(res, [this, bytes = req.body] {
            send_to_board(b, bytes);
            return std::string("{\"ok\":true}");
        });
    });
    server.Post("/api/speed", [this, on_board](const httplib::Request& req, httplib::Response& res) {
        on_board(res, [this, text = req.body] {
            rate = parse_rate(text);
            reanchor();
            publish(true);
            return "{\"speed\":" + json_string(rate_name(rate)) + "}";
        });
    });
    server.Post("/api/step", [this, on_board](const httplib::Request& req, httplib::Response& res) {
        on_board(res, [this, text = req.body] {
            if (rate != 0)
                throw http_error(409, "pause the board before stepping it");
            const time_ps step = text.empty() ? ms(1) : parse_duration(text);
            if (step == 0 || step > sec(1))
                throw std::invalid_argument("a step is more than 0 and at most 1s");
            s.run_for(step);
            reanchor();
            publish(true);
            return "{\"time\":" + json_string(format_time(b.now())) + "}";
        });
    });
    server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (streams.load() >= max_streams) {
            res.status = 503;
            res.set_content("too many pages open on this board\n", "text/plain");
            return;
        }
        std::uint64_t cursor = events.last();
        if (req.has_param("after")) {
            const std::string after = req.get_param_value("after");
            if (after.empty() || after.size() > 18 || after.find_first_not_of("0123456789") != std::string::npos) {
                res.status = 400;
                res.set_content("after= takes a sequence number from the state\n", "text/plain");
                return;
            }
            cursor = std::min<std::uint64_t>(std::stoull(after), cursor);
        }
        ++streams;
        auto attached = std::make_shared<broadcaster::listener>(events);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor, attached](std::size_t, httplib::DataSink& sink) mutable {
                std::vector<std::string> messages;
                bool skipped = false;
                if (!events.next(cursor, messages, skipped, std::chrono::milliseconds(1000))) {
                    sink.done();
                    return false;
                }
                std::string out;
                if (skipped)
                    out += "event: skipped\ndata: {}\n\n";
                for (const auto& m : messages)
                    out += "data: " + m + "\n\n";
                if (out.empty())
                    out = ": idle\n\n";  // finds a closed tab
                return sink.write(out.data(), out.size());
            },
            [this](bool) { --streams; });
    });

    if (!options.root.empty() && !server.set_mount_point("/", options.root))
        throw std::runtime_error("the page's files are not in " + options.root);
    if (options.root.empty())
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("the page's files are not installed next to vboard (build the host preset)\n",
                            "text/plain");
        });
}

live_view::live_view(session& s, live_options options)
{
    if (options.root.empty())
        options.root = find_page_root();
    impl_ = std::make_unique<impl>(s, std::move(options));
    impl& m = *impl_;
    m.routes();
    const std::string& addr = m.options.listen;
    const int bound = m.options.port == 0 ? m.server.bind_to_any_port(addr)
                                          : (m.server.bind_to_port(addr, m.options.port) ? m.options.port : -1);
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + addr + ":" + std::to_string(m.options.port));
    port_ = static_cast<std::uint16_t>(bound);
    m.port_ = port_;
    const std::string p = ":" + std::to_string(port_);
    const bool v6 = addr.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + addr + "]" : addr;
    // On every address the page opens best through the loopback.
    url_ = "http://" + (addr == "0.0.0.0" ? std::string("127.0.0.1") : addr == "::" ? std::string("[::1]") : host) +
           p + "/";
    m.allowed_hosts = {host + p};
    if (addr == "127.0.0.1" || addr == "::1")
        m.allowed_hosts.push_back("localhost" + p);
    if (addr == "0.0.0.0" || addr == "::") {
        m.any_ip_host = true;
        m.allowed_hosts.push_back("localhost" + p);
    }
    m.server_thread = std::thread([&m] { m.server.listen_after_bind(); });
}

live_view::~live_view()
{
    impl_->events.close();
    impl_->queue.close();
    impl_->server.stop();
    if (impl_->server_thread.joinable())
        impl_->server_thread.join();
}

void live_view::run(const std::function<bool()>& stop, const std::function<void()>& after_slice)
{
    impl& m = *impl_;
    board& b = m.b;
    const time_ps end = m.options.limit ? b.now() + *m.options.limit : never;
    m.reanchor();
    m.last_publish = steady::now();
    while (!stop() && b.now() < end) {
        m.queue.run_pending();
        after_slice();
        if (m.rate == 0) {
            m.publish(false);
            m.queue.wait_until(steady::now() + std::chrono::milliseconds(50));
            continue;
        }
        // Slices short enough that a request waits at most about 10 ms of wall time.
        const bool flat_out = std::isinf(m.rate);
        const time_ps slice =
            flat_out ? ms(10) : std::clamp<time_ps>(static_cast<time_ps>(static_cast<double>(ms(10)) * m.rate), ms(1), ms(100));
        m.s.run_until(std::min(end, b.now() + slice));
        after_slice();
        if (steady::now() - m.last_publish >= publish_every)
            m.publish(false);
        if (!flat_out) {
            const auto due = m.anchor_wall + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                                 static_cast<double>(b.now() - m.anchor_virtual) / 1000.0 / m.rate));
            // A board slower than the clock takes its own pace, without catching up later in a burst.
            if (due < steady::now() - std::chrono::milliseconds(250))
                m.reanchor();
            else
                m.queue.wait_until(due);
        }
    }
    m.queue.run_pending();
    m.publish(true);
}

}  // namespace vboard::web
