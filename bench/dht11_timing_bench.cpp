// Where climate-probe's DHT11 driver samples each bit, on each front-end:
// the sample's distance from the bit's rise, the room it leaves to the fall
// of a 0 and of a 1 (as sent, and at the limits the part draws from), how
// long a whole read holds the processor, and how long the driver's push-pull
// high overlaps the sensor's answer.
#include "parts/dht11.h"
#include "vboard/session.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vboard;

constexpr std::uint32_t gpiob_idr = 0x48000410, syst_load = 0xE000E014, syst_val = 0xE000E018;
constexpr std::uint32_t sample_wait_load = 40 * 9;  // delay_us(40) at 9 SysTick counts a microsecond

struct figures {
    std::size_t frames = 0, zeros = 0, ones = 0;
    time_ps sample_min = never, sample_max = 0;      // sample - rise
    time_ps zero_room = never, one_room = never;     // sample - fall of a 0; fall of a 1 - sample
    time_ps read_min = never, read_max = 0;          // start signal's fall -> the 40th sample
    time_ps poll_min = never, poll_max = 0;          // between two reads of a bounded wait
    time_ps fight_min = never, fight_max = 0;        // contention per read
};

double micro(time_ps t) { return static_cast<double>(t) / static_cast<double>(us(1)); }

struct trace {
    std::vector<std::pair<time_ps, bool>> edges;
    std::vector<std::pair<time_ps, time_ps>> fights;
    std::vector<time_ps> reads;       // of GPIOB's IDR, where a front-end's reads reach the bus spy
    std::vector<time_ps> waits_end;   // the last SysTick write of each 40 us pause
    std::uint32_t load = 0;
    int val_writes = 0;
};

// The reads of the line that come after the 40 us pause
std::vector<time_ps> samples_read(const trace& t)
{
    std::vector<time_ps> out;
    for (std::size_t i = 1; i < t.reads.size(); ++i)
        if (t.reads[i] - t.reads[i - 1] >= us(30))
            out.push_back(t.reads[i]);
    return out;
}

// The figures of the answers the sensor began within [from, to), each bit
// sampled at the first of samples after its rise
figures analyse(const trace& t, const std::vector<time_ps>& samples, const dht11& sensor, time_ps from, time_ps to)
{
    figures f;
    const auto& reads = t.reads;
    for (std::size_t i = 1; i < reads.size(); ++i) {
        const time_ps gap = reads[i] - reads[i - 1];
        if (reads[i] >= from && reads[i] < to && gap < us(5)) {
            f.poll_min = std::min(f.poll_min, gap);
            f.poll_max = std::max(f.poll_max, gap);
        }
    }
    for (const auto& [start, end] : t.fights) {
        if (start >= from && start < to && end != never) {
            f.fight_min = std::min(f.fight_min, end - start);
            f.fight_max = std::max(f.fight_max, end - start);
        }
    }
    for (const auto& a : sensor.answers()) {
        if (a.started < from || a.started >= to || a.disturbed || a.bits_sent != dht11::frame_bits)
            continue;
        // The answer's low and high, then per bit: fall, rise, and the next fall
        auto e = std::find_if(t.edges.begin(), t.edges.end(), [&](const auto& x) { return x.first > a.started; });
        const auto host_low = std::find_if(std::make_reverse_iterator(e), t.edges.rend(),
                                           [](const auto& x) { return !x.second; });
        if (std::distance(e, t.edges.end()) < 2 + 2 * 40 + 1 || host_low == t.edges.rend())
            continue;
        e += 1;
        time_ps last_sample = 0;
        bool whole = true;
        for (unsigned bit = 0; bit < dht11::frame_bits; ++bit) {
            const time_ps rise = (e + 2)->first, fall = (e + 3)->first;
            e += 2;
            const auto r = std::lower_bound(samples.begin(), samples.end(), rise);
            if (r == samples.end()) {
                whole = false;
                break;
            }
            const time_ps sample = *r - rise;
            const bool one = fall - rise > us(48);
            f.sample_min = std::min(f.sample_min, sample);
            f.sample_max = std::max(f.sample_max, sample);
            if (one) {
                ++f.ones;
                f.one_room = std::min(f.one_room, fall - *r);
            } else {
                ++f.zeros;
                f.zero_room = std::min(f.zero_room, *r - fall);
            }
            last_sample = *r;
        }
        if (!whole)
            continue;
        ++f.frames;
        const time_ps read = last_sample - host_low->first;
        f.read_min = std::min(f.read_min, read);
        f.read_max = std::max(f.read_max, read);
    }
    return f;
}

// Typical times first, then jittered ones, in one session: a host build
// loads only once per process.
struct measured {
    figures typical, jitter;                    // sampled at the end of the 40 us pause
    std::optional<figures> typical_read, jitter_read;  // at the read of the line, where the spy sees it
};

std::optional<measured> measure(frontend_choice fe, time_ps typical_span, time_ps jitter_span)
{
    session_config c;
    c.program = "climate-probe";
    c.frontend = fe;
    c.controls = {{"dht11.seed", "2718"}};
    std::optional<session> s;
    try {
        s.emplace(c);
    } catch (const std::exception& e) {
        std::printf("  %s: not measured (%s)\n", fe == frontend_choice::native ? "native" : "emulated", e.what());
        return std::nullopt;
    }
    board& b = s->the_board();
    b.on_warning([](time_ps, const std::string&) {});
    pin& line = b.pin_at("PB3");
    trace t;
    line.observe([&](bool level) { t.edges.emplace_back(b.now(), level); });
    line.observe_contention([&](bool fighting) {
        if (fighting)
            t.fights.emplace_back(b.now(), never);
        else if (!t.fights.empty())
            t.fights.back().second = b.now();
    });
    b.bus().spy([&](const bus::access& a) {
        if (!a.write && a.address == gpiob_idr)
            t.reads.push_back(b.now());
        if (a.write && a.address == syst_load) {
            t.load = a.value;
            t.val_writes = 0;
        }
        // delay_us clears VAL before it starts SysTick and after it stops it
        if (a.write && a.address == syst_val && t.load == sample_wait_load && ++t.val_writes == 2)
            t.waits_end.push_back(b.now());
    });
    s->run_for(typical_span);
    const time_ps switched = b.now();
    s->set_control("dht11.jitter", "on");
    s->run_for(jitter_span);
    b.bus().spy({});
    const auto& sensor = dynamic_cast<const dht11&>(*b.find_part("dht11"));
    measured m{analyse(t, t.waits_end, sensor, 0, switched), analyse(t, t.waits_end, sensor, switched, never), {}, {}};
    if (!t.reads.empty()) {
        const auto reads = samples_read(t);
        m.typical_read = analyse(t, reads, sensor, 0, switched);
        m.jitter_read = analyse(t, reads, sensor, switched, never);
    }
    return m;
}

void print(const char* fe, const char* timing, const char* at, const figures& f)
{
    const dht11_timing lo = dht11::shortest(), hi = dht11::longest(), typ = dht11::typical();
    std::printf("  %-8s %-7s frames %3zu, bits %4zu zeros %4zu ones, sampled at %s\n", fe, timing, f.frames, f.zeros,
                f.ones, at);
    std::printf("    sample after the rise   %7.3f .. %7.3f us\n", micro(f.sample_min), micro(f.sample_max));
    std::printf("    after a 0's fall        %7.3f us as sent; %7.3f us at its longest high, %g us\n",
                micro(f.zero_room), micro(f.sample_min) - micro(hi.zero_high), micro(hi.zero_high));
    std::printf("    before a 1's fall       %7.3f us as sent; %7.3f us at the shortest the part draws, %g us;"
                " %7.3f us at the datasheet's %g us\n",
                micro(f.one_room), micro(lo.one_high) - micro(f.sample_max), micro(lo.one_high),
                micro(typ.one_high) - micro(f.sample_max), micro(typ.one_high));
}

void print_read(const char* fe, const char* timing, const figures& f)
{
    std::printf("  %-8s %-7s whole read %7.3f .. %7.3f ms from the start signal's fall to the last sample;"
                " the driver's high fights the answer for %0.3f .. %0.3f us\n",
                fe, timing, micro(f.read_min) / 1000, micro(f.read_max) / 1000, micro(f.fight_min),
                micro(f.fight_max));
    if (f.poll_max != 0)
        std::printf("  %-8s %-7s bounded waits read the line every %0.3f .. %0.3f us\n", fe, timing,
                    micro(f.poll_min), micro(f.poll_max));
}

}  // namespace

int main()
{
    std::printf("climate-probe: the DHT11 driver's 40 us sample, per front-end (5 s typical, then 60 s jittered)\n");
    for (const auto fe : {frontend_choice::native, frontend_choice::emulated}) {
        const char* name = fe == frontend_choice::native ? "native" : "emulated";
        if (auto m = measure(fe, sec(5), sec(60))) {
            if (m->typical_read && m->typical_read->frames != 0) {
                print(name, "typical", "the read of the line", *m->typical_read);
                print(name, "jitter", "the read of the line", *m->jitter_read);
            }
            print(name, "typical", "the end of the 40 us pause", m->typical);
            print(name, "jitter", "the end of the 40 us pause", m->jitter);
            print_read(name, "typical", m->typical_read && m->typical_read->frames ? *m->typical_read : m->typical);
            print_read(name, "jitter", m->jitter_read && m->jitter_read->frames ? *m->jitter_read : m->jitter);
        }
    }
    return 0;
}
