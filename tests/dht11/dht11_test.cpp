// The DHT11 part on its data line, driven by a host that is only a pin: the
// start signal it takes and the ones it ignores, the answer's phases and
// bits, and its faults (absent, corrupt, stopping, reading too often, jitter).
#include "parts/dht11.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace vboard;

namespace {

// A board with only the part on PB3 and a host side that is the chip's pin:
// an output for the start signal, then an input with pull-up.
struct rig {
    board b{"stm32f302r8", {}};
    pin& line = b.pin_at("PB3");
    dht11& sensor = b.add_part<dht11>(b);
    std::vector<std::pair<time_ps, bool>> edges;
    std::vector<std::string> warnings;

    rig()
    {
        line.observe([this](bool level) { edges.emplace_back(b.now(), level); });
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
        line.configure(pin_mode::input, 0, false, pull::up);
    }
    void at(time_ps t, std::function<void()> fn) { b.sched().at(t, std::move(fn)); }
    void run_to(time_ps t) { b.sched().advance_to(t); }
    // The driver's start signal from 'from': low for 'low', then driven high
    // push-pull for 'high' (0: let go at once), then an input with pull-up.
    void start(time_ps from, time_ps low = ms(20), time_ps high = 0)
    {
        at(from, [this] {
            line.set_output(false);
            line.configure(pin_mode::output, 0, false, pull::up);
        });
        at(from + low, [this, high] {
            if (high == 0)
                line.configure(pin_mode::input, 0, false, pull::up);
            else
                line.set_output(true);
        });
        if (high != 0)
            at(from + low + high, [this] { line.configure(pin_mode::input, 0, false, pull::up); });
    }
    // Lengths between the line's edges after t (the host letting go): high, low, high, ...
    std::vector<time_ps> phases_from(time_ps t) const
    {
        std::vector<time_ps> out;
        for (const auto& [when, level] : edges) {
            if (when <= t)
                continue;
            out.push_back(when - t);
            t = when;
        }
        return out;
    }
};

// The five bytes read back from an answer's phases: a high longer than 48 us is a 1.
std::vector<std::uint8_t> bytes_of(const std::vector<time_ps>& phases)
{
    std::vector<std::uint8_t> out(5, 0);
    for (unsigned i = 0; i < 40 && 4 + 2 * i < phases.size(); ++i)
        if (phases[4 + 2 * i] > us(48))
            out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    return out;
}

constexpr time_ps release_at = ms(20);

}  // namespace

TEST(Dht11, AnswersAStartSignalWithTheDatasheetPhasesAndItsFrame)
{
    const struct {
        const char* temperature;
        const char* humidity;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"25", "55", {0x37, 0x00, 0x19, 0x00, 0x50}},
        {"21.5", "40.3", {40, 3, 21, 5, 69}},
        {"0", "0", {0, 0, 0, 0, 0}},
        // the sensor's checksum is the low byte of the sum: 300 sends 44
        {"100", "200", {200, 0, 100, 0, 44}},
        {"255.9", "255.9", {255, 9, 255, 9, 0x10}},
    };
    for (const auto& c : cases) {
        rig r;
        r.sensor.set_control("temperature", c.temperature);
        r.sensor.set_control("humidity", c.humidity);
        r.start(0);
        r.run_to(ms(30));
        const auto p = r.phases_from(release_at);
        const dht11_timing typ = dht11::typical();
        // line let go, delay, 80 low, 80 high, 40 x (50 low + high), 50 low, released
        ASSERT_EQ(p.size(), 1u + 2 + 80 + 1) << c.temperature;
        EXPECT_EQ(p[0], typ.answer_delay);
        EXPECT_EQ(p[1], typ.answer_low);
        EXPECT_EQ(p[2], typ.answer_high);
        for (unsigned i = 0; i < 40; ++i) {
            EXPECT_EQ(p[3 + 2 * i], typ.bit_low) << "bit " << i;
            EXPECT_TRUE(p[4 + 2 * i] == typ.zero_high || p[4 + 2 * i] == typ.one_high) << "bit " << i;
        }
        EXPECT_EQ(p.back(), typ.end_low);
        EXPECT_TRUE(r.line.level()) << "released after the last low";
        EXPECT_EQ(bytes_of(p), c.frame) << c.temperature << " / " << c.humidity;
        // a sum past 255 is sent as the datasheet says, and said to be unreadable by a whole-sum check
        const bool past_255 = c.frame[0] + c.frame[1] + c.frame[2] + c.frame[3] > 255;
        EXPECT_EQ(r.warnings.empty(), !past_255) << c.temperature << " / " << c.humidity;
        for (const auto& w : r.warnings)
            EXPECT_NE(w.find("add up to"), std::string::npos) << w;
    }
}

TEST(Dht11, TakesOnlyALowOfEighteenMillisecondsThatIsLetGo)
{
    const struct {
        const char* what;
        time_ps low;
        bool answers;
    } cases[] = {
        {"20 ms, as the driver sends", ms(20), true},
        {"exactly 18 ms", ms(18), true},
        {"just short of 18 ms", ms(18) - us(1), false},
        {"a glitch", ns(200), false},
    };
    for (const auto& c : cases) {
        rig r;
        r.start(ms(1), c.low);
        r.run_to(ms(40));
        EXPECT_EQ(r.sensor.answers().size(), c.answers ? 1u : 0u) << c.what;
        EXPECT_EQ(r.sensor.ignored_lows().size(), c.answers ? 0u : 1u) << c.what;
        EXPECT_TRUE(r.line.level()) << c.what;
    }
}

// The first pass of climate-probe: dht11_init leaves the frame unread and
// the next start signal begins while the sensor still sends it.
TEST(Dht11, IgnoresAStartSignalThatBeganWhileItWasSending)
{
    rig r;
    r.start(0);
    // 2 us into the answer's 80 us high, the host pulls low again for 20 ms
    const time_ps second = release_at + us(30 + 80 + 2);
    r.start(second);
    r.run_to(second + ms(25));
    ASSERT_EQ(r.sensor.answers().size(), 1u);
    EXPECT_TRUE(r.sensor.answers()[0].disturbed);
    EXPECT_EQ(r.sensor.answers()[0].bits_sent, 40u) << "the sensor sends its frame blind";
    // It listens again only when its frame is done: what it saw of the low is too short
    ASSERT_EQ(r.sensor.ignored_lows().size(), 1u);
    EXPECT_LT(r.sensor.ignored_lows()[0], ms(17));
    EXPECT_GT(r.sensor.ignored_lows()[0], ms(15));
    EXPECT_TRUE(r.warnings.empty()) << "an open-drain sensor and a host low never fight";

    // The pass after that is answered
    r.start(second + ms(520));
    r.run_to(second + ms(560));
    ASSERT_EQ(r.sensor.answers().size(), 2u);
    EXPECT_FALSE(r.sensor.answers()[1].disturbed);
}

TEST(Dht11, AHostThatDrivesHighPastTheAnswerDelayIsContention)
{
    const struct {
        const char* what;
        time_ps high;
        std::size_t warnings;
    } cases[] = {
        {"let go at once", 0, 0},
        {"high for 29 us", us(29), 0},
        {"high for 32 us: 2 us over the answer", us(32), 1},
    };
    for (const auto& c : cases) {
        rig r;
        bool fought = false;
        r.line.observe_contention([&](bool f) { fought |= f; });
        r.start(0, ms(20), c.high);
        r.run_to(ms(30));
        ASSERT_EQ(r.warnings.size(), c.warnings) << c.what;
        EXPECT_EQ(fought, c.warnings != 0) << c.what;
        if (c.warnings) {
            EXPECT_EQ(r.warnings[0], "contention on PB3: the chip drives high while dht11 pulls low");
        }
        // The low side wins, so the frame reads the same
        EXPECT_EQ(bytes_of(r.phases_from(release_at)), (std::vector<std::uint8_t>{0x37, 0, 0x19, 0, 0x50})) << c.what;
    }
}

TEST(Dht11, AbsentLeavesTheLineToTheChipsPull)
{
    rig r;
    r.sensor.set_control("present", "false");
    r.start(0);
    r.run_to(ms(30));
    EXPECT_TRUE(r.sensor.answers().empty());
    EXPECT_TRUE(r.line.level()) << "the chip's own pull-up";
    r.line.configure(pin_mode::input, 0, false, pull::none);
    r.line.configure(pin_mode::input, 0, false, pull::down);
    EXPECT_FALSE(r.line.level()) << "no module pull-up either";

    // Plugged back in, it answers the next start signal
    r.line.configure(pin_mode::input, 0, false, pull::up);
    r.sensor.set_control("present", "true");
    r.start(ms(40));
    r.run_to(ms(70));
    EXPECT_EQ(r.sensor.answers().size(), 1u);
}

TEST(Dht11, UnpluggedMidFrameLetsGoOfTheLine)
{
    rig r;
    r.start(0);
    r.at(release_at + us(300), [&] { r.sensor.set_present(false); });
    r.run_to(ms(30));
    EXPECT_TRUE(r.line.level());
    EXPECT_FALSE(r.sensor.busy());
}

TEST(Dht11, CorruptFlipsOneBitOfTheNextFrameOnly)
{
    const struct {
        unsigned bit;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {0, {0xB7, 0, 0x19, 0, 0x50}},
        {7, {0x36, 0, 0x19, 0, 0x50}},
        {39, {0x37, 0, 0x19, 0, 0x51}},
    };
    for (const auto& c : cases) {
        rig r;
        r.sensor.set_control("corrupt", std::to_string(c.bit));
        r.start(0);
        r.start(ms(100));
        r.run_to(ms(130));
        ASSERT_EQ(r.sensor.answers().size(), 2u);
        EXPECT_EQ(bytes_of(r.phases_from(release_at)), c.frame) << "on the line, bit " << c.bit;
        const std::array<std::uint8_t, 5> first = r.sensor.answers()[0].frame;
        EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()), c.frame) << c.bit;
        const std::array<std::uint8_t, 5> second = r.sensor.answers()[1].frame;
        EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.end()),
                  (std::vector<std::uint8_t>{0x37, 0, 0x19, 0, 0x50}));
    }
}

TEST(Dht11, CorruptWaitsForAFrameTheHostGetsWhole)
{
    rig r;
    r.sensor.corrupt_next(39);
    r.start(0);
    const time_ps second = release_at + us(30 + 80 + 2);
    r.start(second);  // holds the first frame down; not answered itself
    r.start(ms(600));
    r.run_to(ms(630));
    ASSERT_EQ(r.sensor.answers().size(), 2u);
    EXPECT_EQ(r.sensor.answers()[0].frame[4], 0x51);
    EXPECT_EQ(r.sensor.answers()[1].frame[4], 0x51) << "the frame the host read is the corrupted one";
}

TEST(Dht11, StopAfterBitsLetsTheLineRestHigh)
{
    for (unsigned n : {0u, 1u, 13u, 39u}) {
        rig r;
        r.sensor.set_control("stop_after_bits", std::to_string(n));
        r.start(0);
        r.run_to(ms(30));
        const auto p = r.phases_from(release_at);
        // delay, 80 low, then the 80 high and n bits' low and high, the last high open
        EXPECT_EQ(p.size(), 2u + 2 * n) << n;
        EXPECT_TRUE(r.line.level()) << n;
        EXPECT_FALSE(r.sensor.busy()) << n;
        EXPECT_EQ(r.sensor.answers().at(0).bits_sent, n);
    }
}

TEST(Dht11, ReadingTooOftenGetsThePreviousMeasurement)
{
    rig r;
    r.sensor.set_control("min_interval", "1s");
    const time_ps period = ms(520);
    for (int i = 0; i < 4; ++i)
        r.start(period * i);
    r.at(ms(100), [&] { r.sensor.set_control("humidity", "70"); });
    r.run_to(period * 4);
    ASSERT_EQ(r.sensor.answers().size(), 4u);
    const auto& a = r.sensor.answers();
    // 0 ms measures, 520 ms is too soon, 1040 ms measures anew, 1560 ms too soon
    EXPECT_EQ(a[0].frame[0], 55);
    EXPECT_EQ(a[1].frame[0], 55);
    EXPECT_FALSE(a[1].measured);
    EXPECT_EQ(a[2].frame[0], 70);
    EXPECT_TRUE(a[2].measured);
    EXPECT_EQ(a[3].frame[0], 70);
    EXPECT_FALSE(a[3].measured);
}

TEST(Dht11, JitterStaysWithinTheLimitsAndFollowsTheSeed)
{
    auto run = [](std::uint64_t seed, bool jitter) {
        rig r;
        r.sensor.set_control("jitter", jitter ? "on" : "off");
        r.sensor.set_control("seed", std::to_string(seed));
        r.sensor.set_control("temperature", "170");  // 0xAA: as many ones as zeros
        for (int i = 0; i < 10; ++i)
            r.start(ms(100) * i);
        r.run_to(ms(1000));
        std::vector<time_ps> all;
        for (int i = 0; i < 10; ++i) {
            auto p = r.phases_from(ms(100) * i + release_at);
            p.resize(84);
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    const dht11_timing lo = dht11::shortest(), hi = dht11::longest();
    const auto a = run(7, true);
    ASSERT_EQ(a.size(), 840u);
    for (std::size_t k = 0; k < a.size(); k += 84) {
        EXPECT_GE(a[k], lo.answer_delay);
        EXPECT_LE(a[k], hi.answer_delay);
        EXPECT_GE(a[k + 1], lo.answer_low);
        EXPECT_LE(a[k + 1], hi.answer_low);
        EXPECT_GE(a[k + 2], lo.answer_high);
        EXPECT_LE(a[k + 2], hi.answer_high);
        for (unsigned i = 0; i < 40; ++i) {
            const time_ps low = a[k + 3 + 2 * i], high = a[k + 4 + 2 * i];
            EXPECT_GE(low, lo.bit_low);
            EXPECT_LE(low, hi.bit_low);
            const bool one = high > us(48);
            EXPECT_GE(high, one ? lo.one_high : lo.zero_high);
            EXPECT_LE(high, one ? hi.one_high : hi.zero_high);
        }
        EXPECT_GE(a[k + 83], lo.end_low);
        EXPECT_LE(a[k + 83], hi.end_low);
    }
    EXPECT_EQ(run(7, true), a) << "the same seed gives the same times";
    EXPECT_NE(run(8, true), a);
    EXPECT_EQ(run(7, false), run(8, false)) << "without jitter the seed changes nothing";
}

TEST(Dht11, ControlsReachTheSensor)
{
    rig r;
    r.sensor.set_control("temperature", " 21.5 ");
    EXPECT_EQ(r.sensor.reading().temperature, 21);
    EXPECT_EQ(r.sensor.reading().temperature_tenths, 5);
    r.sensor.set_control("present", "off");
    EXPECT_FALSE(r.sensor.present());
}
