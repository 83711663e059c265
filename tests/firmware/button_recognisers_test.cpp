// The key module's recogniser and the encoder switch's copy in the Rotary
// module, each fed the same scripted levels through its own pin: one table
// of cases, both must give the same events at the same calls.
#include "BUTTON.h"
#include "Rotary.h"

#include <gtest/gtest.h>

#include "register_file.h"

#include <string>
#include <utility>
#include <vector>

constexpr int as_int(int v) { return v; }
static_assert(as_int(KEY_NULL) == SW_NULL && as_int(KEY_SHORT_USER) == SW_SHORT_USER &&
                  as_int(KEY_LONG_USER) == SW_LONG_USER && as_int(KEY_REPEAT_USER) == SW_REPEAT_USER &&
                  as_int(KEY_D_CLICK_USER) == SW_D_CLICK_USER && as_int(KEY_S_CLICK_USER) == SW_S_CLICK_USER,
              "the same event values");

namespace {

struct recogniser {
    const char* name;
    uint8_t (*scan)();
    uint8_t (*read)();
    uint32_t wIdr;  // the input register of its port
    uint32_t wPin;
};

const recogniser c_tRecognisers[] = {
    {"BUTTON on PC13", button_scan, button_read, 0x48000810, 1u << 13},
    {"Rotary switch on PB10", rotary_sw_scan, rotary_sw_read, 0x48000410, 1u << 10},
};

using events = std::vector<std::pair<int, int>>;

// One call per sample: 'P' pressed (the pin low), '.' released. Every other
// pin reads the opposite level, so a recogniser on the wrong pin fails. The
// events with their 1-based call numbers; both stages are brought to rest
// first with released samples.
events run(const recogniser& r, const std::string& script, bool bClickStage)
{
    register_file f;
    bool bPressed = false;
    f.behaviour[r.wIdr] = [&](uint32_t) { return (bPressed ? ~r.wPin : r.wPin) & 0xFFFFu; };
    g_ptFile = &f;
    for (int i = 0; i < 30; ++i)
        r.read();

    events seen;
    for (std::size_t i = 0; i < script.size(); ++i) {
        bPressed = script[i] == 'P';
        const size_t nBefore = f.log.size();
        const uint8_t chEvent = bClickStage ? r.read() : r.scan();
        EXPECT_EQ(f.log.size() - nBefore, 1u) << "one sample per call, at call " << i + 1;
        EXPECT_EQ(f.reads_of(r.wIdr), f.log.size()) << "reads nothing but its pin";
        if (chEvent != KEY_NULL)
            seen.emplace_back(static_cast<int>(i) + 1, chEvent);
    }
    g_ptFile = nullptr;
    return seen;
}

std::string held(int n) { return std::string(static_cast<std::size_t>(n), 'P'); }
std::string idle(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

enum stage_t : uint8_t { SCAN, CLICK };

}  // namespace

TEST(ButtonRecognisers, BothCopiesGiveTheSameEvents)
{
    const struct {
        const char* name;
        stage_t tStage;
        std::string script;
        events expect;
    } cases[] = {
        // the timing table: k pressed samples, then released
        {"k=1: one pressed sample is ignored", SCAN, held(1) + idle(5), {}},
        {"k=2: a short press at its release", SCAN, held(2) + idle(5), {{3, KEY_SHORT_USER}}},
        {"k=51: still short", SCAN, held(51) + idle(5), {{52, KEY_SHORT_USER}}},
        {"k=52: the release meets the long-press state", SCAN, held(52) + idle(5), {}},
        {"k=53: long press, nothing on release", SCAN, held(53) + idle(5), {{53, KEY_LONG_USER}}},
        {"k=63: one repeat", SCAN, held(63) + idle(5), {{53, KEY_LONG_USER}, {63, KEY_REPEAT_USER}}},
        {"k=100: a repeat every 10 calls", SCAN, held(100) + idle(5),
         {{53, KEY_LONG_USER}, {63, KEY_REPEAT_USER}, {73, KEY_REPEAT_USER}, {83, KEY_REPEAT_USER},
          {93, KEY_REPEAT_USER}}},
        {"bounce while held: each released sample ends a press", SCAN, held(5) + "." + held(4) + idle(5),
         {{6, KEY_SHORT_USER}, {11, KEY_SHORT_USER}}},
        {"a release in the repeats ends them silently; the next press starts over", SCAN,
         held(70) + "." + held(4) + idle(5), {{53, KEY_LONG_USER}, {63, KEY_REPEAT_USER}, {76, KEY_SHORT_USER}}},

        // the click stage; s = 3 is the release of a two-sample press
        {"single click 25 calls after the release", CLICK, held(2) + idle(30), {{28, KEY_S_CLICK_USER}}},
        {"one pressed sample is nothing", CLICK, held(1) + idle(30), {}},
        {"the 52-sample press gives nothing here either", CLICK, held(52) + idle(30), {}},
        {"second release at s+25: a double click", CLICK, held(2) + idle(23) + held(2) + idle(30),
         {{28, KEY_D_CLICK_USER}}},
        {"second release at s+26: two single clicks", CLICK, held(2) + idle(24) + held(2) + idle(30),
         {{28, KEY_S_CLICK_USER}, {54, KEY_S_CLICK_USER}}},
        {"three quick presses: a double, then a single", CLICK, "PP.PP.PP." + idle(30),
         {{6, KEY_D_CLICK_USER}, {34, KEY_S_CLICK_USER}}},
        {"bounce while held makes a double click", CLICK, held(5) + "." + held(4) + idle(30),
         {{11, KEY_D_CLICK_USER}}},
        {"a short press, then a long one", CLICK, held(2) + idle(6) + held(60) + idle(3),
         {{28, KEY_S_CLICK_USER}, {61, KEY_LONG_USER}}},
        {"long press and repeats pass straight through", CLICK, held(73) + idle(30),
         {{53, KEY_LONG_USER}, {63, KEY_REPEAT_USER}, {73, KEY_REPEAT_USER}}},
        {"a press after the repeats opens a window", CLICK, held(70) + "." + held(4) + idle(30),
         {{53, KEY_LONG_USER}, {63, KEY_REPEAT_USER}, {101, KEY_S_CLICK_USER}}},
    };
    for (const recogniser& r : c_tRecognisers)
        for (const auto& c : cases)
            EXPECT_EQ(run(r, c.script, c.tStage == CLICK), c.expect) << r.name << ": " << c.name;
}
