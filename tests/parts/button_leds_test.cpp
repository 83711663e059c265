// The push button and the LEDs on their pins: the button's gestures as line
// levels over time, with chatter that stays inside its window and repeats
// with its seed; the LEDs lit by the active level, heard only on changes.
#include "parts/leds.h"
#include "parts/push_button.h"
#include "vboard/board.h"
#include "vboard/parts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vboard;

namespace {

using edges = std::vector<std::pair<time_ps, bool>>;

// The key line read through the chip's pull-up, every edge of it over span.
edges key_edges(const std::vector<std::string>& settings, time_ps span)
{
    board b("stm32f030r8", {});
    pin& key = b.pin_at("PC13");
    key.configure(pin_mode::input, 0, false, pull::up);
    part& p = attach(b, parse_placement("button:key=PC13"));
    edges e;
    key.observe([&](bool level) { e.emplace_back(b.now(), level); });
    for (const auto& s : settings) {
        const auto eq = s.find('=');
        p.set_control(s.substr(0, eq), s.substr(eq + 1));
    }
    b.sched().advance_to(span);
    return e;
}

}  // namespace

TEST(PushButton, GesturesAsLineLevels)
{
    const struct {
        std::vector<std::string> settings;
        edges expected;
    } cases[] = {
        {{"gesture=click"}, {{0, false}, {ms(80), true}}},
        {{"gesture=double_click"}, {{0, false}, {ms(80), true}, {ms(200), false}, {ms(280), true}}},
        {{"gesture=hold 700ms"}, {{0, false}, {ms(700), true}}},
        {{"gesture=press"}, {{0, false}}},
        // queued: the second click waits for the rest after the first
        {{"gesture=click", "gesture=click"}, {{0, false}, {ms(80), true}, {ms(200), false}, {ms(280), true}}},
        {{"gesture=hold 100ms", "gesture=click"}, {{0, false}, {ms(100), true}, {ms(100), false}, {ms(180), true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.settings));
        EXPECT_EQ(key_edges(c.settings, sec(1)), c.expected);
    }
}

TEST(PushButton, ChatterStaysInItsWindowAndRepeatsWithItsSeed)
{
    const auto a = key_edges({"bounce=5ms", "seed=11", "gesture=click"}, sec(1));
    const auto again = key_edges({"bounce=5ms", "seed=11", "gesture=click"}, sec(1));
    const auto other = key_edges({"bounce=5ms", "seed=12", "gesture=click"}, sec(1));
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    ASSERT_GT(a.size(), 2u) << "it chatters";
    for (const auto& [t, level] : a) {
        const bool in_press = t <= ms(5), in_release = t >= ms(80) && t <= ms(85);
        EXPECT_TRUE(in_press || in_release) << format_time(t);
    }
    EXPECT_FALSE(a.front().second) << "the first edge is the press";
    EXPECT_TRUE(a.back().second) << "released for good";
}

TEST(Leds, LitByTheActiveLevelHeardOnChanges)
{
    board b("stm32f030r8", {});
    auto& l = dynamic_cast<leds&>(attach(b, parse_placement("leds:led1=PA5,led2=PC9,led3=PC8,led4=PC5")));
    std::vector<std::pair<std::size_t, bool>> heard;
    l.on_change([&](std::size_t i, bool lit) { heard.emplace_back(i, lit); });
    pin& pc8 = b.pin_at("PC8");
    pc8.configure(pin_mode::output, 0, false, pull::none);
    pc8.set_output(true);
    pc8.set_output(true);
    EXPECT_TRUE(l.lit(2));
    EXPECT_EQ(l.control("led3"), "on");
    EXPECT_EQ(l.control("led1"), "off");
    l.set_control("active", "low");  // an LED from the supply to the pin
    EXPECT_FALSE(l.lit(2));
    EXPECT_TRUE(l.lit(0));
    EXPECT_THROW(l.set_control("led1", "on"), std::invalid_argument) << "an LED only shows";
    const std::vector<std::pair<std::size_t, bool>> expected{{2, true}, {0, true}, {1, true}, {2, false}, {3, true}};
    EXPECT_EQ(heard, expected);
}
