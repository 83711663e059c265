// The rotary encoder module in detents, steps and gestures: the phase order
// of each direction, step timing at a speed, contact chatter, the switch
// gestures.
#include "parts/rotary_encoder.h"
#include "vboard/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vboard;

namespace {

struct edge {
    time_ps at;
    std::string pin;
    bool level;
    bool operator==(const edge&) const = default;
};

// The encoder on a board whose three inputs have the chip's pull-ups on, as
// knob-probe sets them; every level change is recorded.
struct encoder_bench {
    encoder_bench() : enc(b.add_part<rotary_encoder>(b))
    {
        for (const char* name : {"PB4", "PB5", "PB10"}) {
            pin& p = b.pin_at(name);
            p.configure(pin_mode::input, 0, false, pull::up);
            p.observe([this, name](bool level) { edges.push_back({b.now(), name, level}); });
        }
    }
    void run(time_ps t) { b.sched().advance_to(b.now() + t); }
    // (A, B) as two digits
    std::string phases()
    {
        return std::string(1, b.find_pin("PB4")->level() ? '1' : '0') + (b.find_pin("PB5")->level() ? '1' : '0');
    }
    std::vector<edge> on(const std::string& name) const
    {
        std::vector<edge> out;
        for (const auto& e : edges)
            if (e.pin == name)
                out.push_back(e);
        return out;
    }

    board b{"stm32f302r8", {}};
    rotary_encoder& enc;
    std::vector<edge> edges;
};

}  // namespace

TEST(RotaryEncoder, RestsOpenWithBothPhasesAndTheSwitchHigh)
{
    encoder_bench t;
    EXPECT_EQ(t.phases(), "11");
    EXPECT_TRUE(t.b.find_pin("PB10")->level());
    // without the pull-ups the open contacts drive nothing
    EXPECT_EQ(t.b.find_pin("PB4")->mcu_drive(), drive::none);
}

TEST(RotaryEncoder, PositiveTurnsMovePhaseBFirstNegativeTurnsPhaseA)
{
    const struct {
        const char* turn;
        const char* steps_per_detent;
        std::vector<std::string> sequence;  // (A, B) after each step
    } cases[] = {
        {"+1", "2", {"10", "00"}},
        {"-1", "2", {"01", "00"}},
        {"+1", "4", {"10", "00", "01", "11"}},
        {"-1", "4", {"01", "00", "10", "11"}},
        {"+2", "1", {"10", "00"}},
        {"+1 step", "2", {"10"}},
        {"-3 steps", "2", {"01", "00", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.turn) + " at " + c.steps_per_detent + " steps per detent");
        encoder_bench t;
        t.enc.set_control("steps_per_detent", c.steps_per_detent);
        t.enc.set_control("turn", c.turn);
        std::vector<std::string> seen;
        while (t.b.sched().next_time() != never) {
            t.b.sched().advance_to(t.b.sched().next_time());
            seen.push_back(t.phases());
        }
        EXPECT_EQ(seen, c.sequence);
        EXPECT_EQ(t.enc.position(), std::string(c.turn).front() == '-' ? -static_cast<std::int64_t>(seen.size())
                                                                        : static_cast<std::int64_t>(seen.size()));
    }
}

TEST(RotaryEncoder, StepsAreEvenlySpacedAtTheSpeedAndTurnsQueue)
{
    encoder_bench t;
    t.enc.set_control("speed", "20");  // 40 steps a second: 25 ms apart
    t.enc.set_control("turn", "+2");
    t.enc.set_control("turn", "-1");
    t.run(sec(1));
    ASSERT_EQ(t.edges.size(), 6u);
    for (std::size_t i = 0; i < t.edges.size(); ++i)
        EXPECT_EQ(t.edges[i].at, ms(25) * (i < 4 ? i + 1 : i + 2)) << i << " (the second turn waits out the first)";
    EXPECT_EQ(t.enc.position(), 2);
    EXPECT_EQ(t.phases(), "00");
}

TEST(RotaryEncoder, BounceChattersInsideItsWindowAndSettles)
{
    auto run = [](std::uint64_t seed) {
        encoder_bench t;
        t.enc.set_control("bounce", "4ms");
        t.enc.set_control("seed", std::to_string(seed));
        t.enc.set_control("turn", "+1 step");  // B closes at 50 ms
        t.run(ms(200));
        return t.on("PB5");
    };
    const auto b = run(7);
    ASSERT_GT(b.size(), 2u) << "chatter";
    EXPECT_EQ(b.front().at, ms(50));
    EXPECT_FALSE(b.front().level);
    EXPECT_LE(b.back().at, ms(54));
    EXPECT_FALSE(b.back().level) << "settles closed";
    EXPECT_EQ(b.size() % 2, 1u);
    EXPECT_EQ(run(7), b) << "the same seed, the same chatter";
    EXPECT_NE(run(8), b);
}

TEST(RotaryEncoder, BounceLongerThanAStepIsCutAtTheNextStep)
{
    encoder_bench t;
    t.enc.set_control("speed", "100");  // 5 ms a step
    t.enc.set_control("bounce", "50ms");
    t.enc.set_control("turn", "+2");
    // just before each step the previous one has settled
    const char* settled[] = {"10", "00", "01", "11"};
    for (int i = 0; i < 4; ++i) {
        t.b.sched().advance_to(ms(5) * (i + 2) - 1);
        EXPECT_EQ(t.phases(), settled[i]) << "step " << i + 1;
    }
    EXPECT_GT(t.edges.size(), 4u) << "chatter";
}

TEST(RotaryEncoder, SwitchGestures)
{
    const struct {
        const char* gesture;
        std::vector<std::pair<time_ps, bool>> levels;  // PB10 changes
    } cases[] = {
        {"click", {{0, false}, {ms(80), true}}},
        {"double_click", {{0, false}, {ms(80), true}, {ms(200), false}, {ms(280), true}}},
        {"hold 700ms", {{0, false}, {ms(700), true}}},
        {"hold:1.5s", {{0, false}, {ms(1500), true}}},
        {"press", {{0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gesture);
        encoder_bench t;
        t.run(ms(10));
        t.enc.set_control("switch", c.gesture);
        t.run(sec(3));
        std::vector<std::pair<time_ps, bool>> seen;
        for (const auto& e : t.on("PB10"))
            seen.emplace_back(e.at - ms(10), e.level);
        EXPECT_EQ(seen, c.levels);
    }
}

TEST(RotaryEncoder, SwitchGesturesQueueAndBounceOnEveryChange)
{
    encoder_bench t;
    t.enc.set_control("switch_bounce", "5ms");
    t.enc.set_control("switch", "click");
    t.enc.set_control("switch", "click");
    t.run(sec(1));
    const auto sw = t.on("PB10");
    ASSERT_GT(sw.size(), 4u);
    // pressed from 0, released at 80 ms; the second press starts after the
    // rest of a click, at 200 ms, and is released at 280 ms
    auto level_at = [&](time_ps at) {
        bool level = true;
        for (const auto& e : sw)
            if (e.at <= at)
                level = e.level;
        return level;
    };
    EXPECT_FALSE(level_at(ms(5)));
    EXPECT_FALSE(level_at(ms(80) - 1));
    EXPECT_TRUE(level_at(ms(85)));
    EXPECT_TRUE(level_at(ms(200) - 1));
    EXPECT_NE(std::find(sw.begin(), sw.end(), edge{ms(200), "PB10", false}), sw.end());
    EXPECT_FALSE(level_at(ms(205)));
    EXPECT_FALSE(level_at(ms(280) - 1));
    EXPECT_TRUE(level_at(ms(285)));
    EXPECT_LE(sw.back().at, ms(285));
}
