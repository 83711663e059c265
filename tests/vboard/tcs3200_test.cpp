// The TCS3200 part in physical units: which photodiodes S2/S3 select, the
// output frequency from light, white level, dark output and scaling, whole
// periods across a change, an absent module, and the controls it refuses.
#include "parts/tcs3200.h"
#include "vboard/board.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vboard;

namespace {

struct rig {
    board b{"stm32f302r8", {}};
    tcs3200 sensor{b};
    std::vector<time_ps> rises;
    rig()
    {
        b.pin_at("PA1").observe([this](bool level) {
            if (level)
                rises.push_back(b.now());
        });
    }
    void select(bool s2, bool s3)
    {
        b.pin_at("PA8").drive_external("chip", s2 ? drive::high : drive::low);
        b.pin_at("PA9").drive_external("chip", s3 ? drive::high : drive::low);
    }
    void run(time_ps dt) { b.sched().advance_to(b.now() + dt); }
};

}  // namespace

TEST(Tcs3200Part, FrequencyThroughEachFilterFromLightWhiteDarkAndScaling)
{
    const struct {
        const char* name;
        bool s2, s3;
        const char* light;
        const char* scaling;
        double hz;
    } cases[] = {
        {"red LL", false, false, "0.5,0.25,1", "100%", 2 + 5000},
        {"green HH", true, true, "0.5,0.25,1", "100%", 2 + 2500},
        {"blue LH", false, true, "0.5,0.25,1", "100%", 2 + 10000},
        {"clear HL: all three together", true, false, "0.5,0.25,1", "100%", 2 + 17500},
        {"20 %", false, false, "#FF0000", "20%", (2 + 10000) * 0.2},
        {"2 %, dark only", false, true, "#FF0000", "2", 2 * 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.sensor.set_control("light", c.light);
        r.sensor.set_control("scaling", c.scaling);
        r.select(c.s2, c.s3);
        EXPECT_DOUBLE_EQ(r.sensor.output_hz(), c.hz);
    }
    rig r;
    EXPECT_THROW(r.sensor.set_control("white", "700kHz"), std::invalid_argument);
    EXPECT_DOUBLE_EQ(r.sensor.output_hz(), 10002) << "the default white, unchanged by a refused value";
}

TEST(Tcs3200Part, ASquareWaveWhosePeriodsStayWholeAcrossAChange)
{
    rig r;
    r.sensor.set_control("frequencies", "100000,50000,25000");
    // the period running at the change (10002 Hz) ends first, at 99.98 us
    r.run(us(100));
    ASSERT_EQ(r.rises, std::vector<time_ps>{ps(99'980'004)});
    r.rises.clear();
    r.run(us(33));
    ASSERT_EQ(r.rises.size(), 3u);
    EXPECT_EQ(r.rises[1] - r.rises[0], us(10));
    EXPECT_TRUE(r.b.pin_at("PA1").level()) << "high for the first half (3 us into the period)";
    r.run(us(2));
    EXPECT_FALSE(r.b.pin_at("PA1").level()) << "low for the second";

    // green selected mid-period: this period ends at 10 us, the next is 20 us
    const time_ps last = r.rises.back();
    r.select(true, true);
    r.run(us(60));
    ASSERT_GE(r.rises.size(), 6u);
    EXPECT_EQ(r.rises[3] - last, us(10));
    EXPECT_EQ(r.rises[4] - r.rises[3], us(20));

    // gone: PA1 is let go and keeps its level; back: a new period starts
    r.sensor.set_control("present", "false");
    const std::size_t n = r.rises.size();
    r.run(ms(5));
    EXPECT_EQ(r.rises.size(), n);
    EXPECT_DOUBLE_EQ(r.sensor.output_hz(), 0);
    r.sensor.set_control("present", "true");
    r.run(us(41));
    EXPECT_EQ(r.rises.size(), n + 2) << "one green period from now, then the next";
}

