// Every part's controls through their one table: a good value is taken and
// reads back as typed; a bad one is refused in one line naming the control
// and what it takes, and changes nothing.
#include "vboard/board.h"
#include "vboard/parts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace vboard;

namespace {

struct row {
    const char* part;  // as attached
    const char* control;
    const char* good;
    const char* reads;  // the good value as the table shows it; "" for an action
    const char* bad;
    const char* says;
};

const row rows[] = {
    {"analog:analog=PA4,digital=PA10", "voltage", "2.5V", "2.5", "3.31", "is outside"},
    {"analog:analog=PA4,digital=PA10", "voltage", "0.5 V", "0.5", "-0.1", "is outside"},
    {"analog:analog=PA4,digital=PA10", "voltage", "0", "0", "abc", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "voltage", "3.3", "3.3", "", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "voltage", "1", "1", "1.2.3", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "voltage", "1", "1", "nan", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "voltage", "1", "1", "inf", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "voltage", "1", "1", "1.5mV", "is not a voltage"},
    {"analog:analog=PA4,digital=PA10", "digital", "low", "low", "maybe", "is not a level"},
    {"analog:analog=PA4,digital=PA10", "digital", "0", "low", "2", "is not a level"},
    {"dht11:data=PB3", "temperature", " 21.5 ", "21.5", "256", "is outside"},
    {"dht11:data=PB3", "temperature", "0", "0", "-1", "is not a number"},
    {"dht11:data=PB3", "temperature", "255", "255", "21.55", "one decimal"},
    {"dht11:data=PB3", "temperature", "21.0", "21", "21.", "one decimal"},
    {"dht11:data=PB3", "humidity", "40", "40", "abc", "is not a number"},
    {"dht11:data=PB3", "humidity", "40", "40", "", "is not a number"},
    {"dht11:data=PB3", "present", "off", "false", "maybe", "is not true or false"},
    {"dht11:data=PB3", "corrupt", "39", "39", "40", "is outside"},
    {"dht11:data=PB3", "corrupt", "none", "none", "-1", "is not a whole number"},
    {"dht11:data=PB3", "stop_after_bits", "0", "0", "41", "is outside"},
    {"dht11:data=PB3", "min_interval", "2s", "2s", "soon", "is not a duration"},
    {"dht11:data=PB3", "jitter", "yes", "on", "x", "is not true or false"},
    {"dht11:data=PB3", "seed", "7", "7", "x", "is not a whole number"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "turn", "+3", "", "ten", "is not a turn"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "turn", "-1 step", "", "0", "moves nothing"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "turn", "10 detents", "", "+5 revolutions", "is not a turn"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "turn", "-3", "", "600000", "is beyond 1000000 steps"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "speed", "20/s", "20", "0", "is outside"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "speed", "1000", "1000", "-3", "is outside"},
    // a slower turn than this would queue steps whose times overflow
    {"encoder:a=PB4,b=PB5,switch=PB10", "speed", "0.1", "0.1", "1e-300", "is outside"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "speed", "5 detents/s", "5", "fast", "is not a number"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "steps_per_detent", "4", "4", "3", "is outside"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "bounce", "5ms", "5ms", "2", "needs a unit"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "bounce", "off", "0", "1s", "is longer than 100ms"},
    // chatter shorter than a contact makes would draw intervals that do not advance time
    {"encoder:a=PB4,b=PB5,switch=PB10", "bounce", "10us", "10us", "1ps", "is shorter than 10us"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "bounce", "0", "0", "9.999us", "is shorter than 10us"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "switch_bounce", "20us", "20us", "1ps", "is shorter than 10us"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "seed", "18446744073709551615", "18446744073709551615", "-1",
     "is not a whole number"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "switch", "click", "", "tap", "is not a gesture"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "switch", "hold 700ms", "", "hold", "needs a duration"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "switch", "hold: 1ms", "", "hold 0ms", "is shorter than 1ms"},
    {"encoder:a=PB4,b=PB5,switch=PB10", "switch", "double_click", "", "hold 1ps", "is shorter than 1ms"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "light", "#FF8000", "1,0.501961,0", "#FF80", "is not a colour"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "light", "1,0.5,0", "1,0.5,0", "1,2,0", "is outside"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "light", "0,0,0", "0,0,0", "#GG0000", "is not a colour"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "white", "20kHz", "20000", "700kHz", "is outside"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "white", "600000", "600000", "-5", "is outside"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "frequencies", "50000,25000,0", "50000,25000,0", "1,2", "is not three frequencies"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "frequencies", "none", "none", "1,2,x", "is not a frequency"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "dark", "12Hz", "12", "5kHz", "is outside"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "scaling", "20%", "20%", "50%", "is not a scaling"},
    {"tcs3200:s2=PA8,s3=PA9,out=PA1", "present", "false", "false", "maybe", "is not true or false"},
    {"button:key=PC13", "gesture", "double_click", "", "tap", "is not a gesture"},
    {"button:key=PC13", "gesture", "hold 2s", "", "hold 61s", "is longer than"},
    {"button:key=PC13", "bounce", "5ms", "5ms", "101ms", "is longer than 100ms"},
    {"button:key=PC13", "seed", "3", "3", "x", "is not a whole number"},
    {"leds:led1=PA5,led2=PC9,led3=PC8,led4=PC5", "active", "low", "low", "dim", "is not a level"},
    {"terminal:tx=PA2,rx=PA3", "baud", "9600", "9600", "299", "is outside"},
    {"terminal:tx=PA2,rx=PA3", "baud", "4000000", "4000000", "4000001", "is outside"},
    {"terminal:tx=PA2,rx=PA3", "baud", "300", "300", "fast", "is not a whole number"},
};

}  // namespace

TEST(PartControls, TakeGoodValuesAndRefuseBadOnesNamingTheControlAndItsRange)
{
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.part) + " " + r.control + ": '" + r.good + "' / '" + r.bad + "'");
        board b("stm32f302r8", {});
        part& p = attach(b, parse_placement(r.part));
        const std::string name = std::string(p.name()) + "." + r.control;
        std::string range;
        for (const auto& c : p.controls())
            if (c.name == r.control)
                range = c.range;
        ASSERT_FALSE(range.empty()) << "no such control, or it tells no range";

        p.set_control(r.control, r.good);
        EXPECT_EQ(p.control(r.control), r.reads);
        try {
            p.set_control(r.control, r.bad);
            ADD_FAILURE() << "the bad value was taken";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(name + ": '", 0), 0u) << what;
            EXPECT_NE(what.find(r.says), std::string::npos) << what;
            EXPECT_NE(what.find("(takes " + range + ")"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
        EXPECT_EQ(p.control(r.control), r.reads) << "a refused value changes nothing";
    }
}

TEST(PartControls, AnUnknownControlNamesTheKnownOnes)
{
    board b("stm32f302r8", {});
    part& p = attach(b, parse_placement("dht11:data=PB3"));
    try {
        p.set_control("colour", "red");
        ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "dht11 has no control 'colour' (controls: temperature, humidity, present, corrupt, "
                               "stop_after_bits, min_interval, jitter, seed)");
    }
}

// A refused turn queues nothing: only the good turn moves the shaft. Turns
// that would end beyond the horizon of virtual time are refused too, the
// queue behind them counted.
TEST(PartControls, ARefusedActionQueuesNothing)
{
    board b("stm32f302r8", {});
    part& p = attach(b, parse_placement("encoder:a=PB4,b=PB5,switch=PB10"));
    for (const char* bad : {"0", "ten", "600000"})
        EXPECT_THROW(p.set_control("turn", bad), std::invalid_argument);
    EXPECT_EQ(b.sched().next_time(), never);
    p.set_control("turn", "+1");
    EXPECT_NE(b.sched().next_time(), never);

    p.set_control("speed", "0.1");
    p.set_control("steps_per_detent", "1");  // a step every 10 s
    p.set_control("turn", "+6000");          // 60000 s of turning
    try {
        p.set_control("turn", "-6000");
        ADD_FAILURE() << "a turn ending after 120000 s was queued";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("would end after 100000s"), std::string::npos) << e.what();
    }
}
