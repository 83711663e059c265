#include "web/controls.h"
#include "web/events.h"
#include "web/json.h"

#include <gtest/gtest.h>

#include <thread>

namespace vboard::web {
namespace {

TEST(ControlRange, NumbersOfARange)
{
    struct row {
        const char* text;
        std::optional<std::pair<double, double>> range;
    };
    const row rows[] = {
        {"0 to 3.3 V", std::pair{0.0, 3.3}},
        {"0 to 255, tenths optional", std::pair{0.0, 255.0}},
        {"-5 to 5", std::pair{-5.0, 5.0}},
        {"up to 1000", std::nullopt},
        {"high or low", std::nullopt},
        {"0-39 or none", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(range_in(r.text), r.range) << r.text;
}

TEST(JsonString, EscapesWhatWouldBreakTheMessage)
{
    EXPECT_EQ(json_string("D:2048\r\n"), R"("D:2048\r\n")");
    EXPECT_EQ(json_string("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(json_bytes(std::string("\x00\x7f\xff", 3)), R"("\u0000\u007f\u00ff")");
    EXPECT_EQ(json_string("\u00b0C"), "\"\u00b0C\"");  // text keeps its UTF-8
}

TEST(Broadcaster, ATabBehindTheRingSkipsAheadAndIsTold)
{
    broadcaster b;
    for (int i = 1; i <= 3; ++i)
        b.publish(std::to_string(i));
    std::uint64_t cursor = 1;
    std::vector<std::string> got;
    bool skipped = true;
    ASSERT_TRUE(b.next(cursor, got, skipped, std::chrono::milliseconds(0)));
    EXPECT_EQ(got, (std::vector<std::string>{"2", "3"}));
    EXPECT_FALSE(skipped);
    EXPECT_EQ(cursor, 3u);

    for (std::size_t i = 0; i < broadcaster::ring_size + 10; ++i)
        b.publish("m" + std::to_string(i));
    got.clear();
    ASSERT_TRUE(b.next(cursor, got, skipped, std::chrono::milliseconds(0)));
    EXPECT_TRUE(skipped);
    ASSERT_EQ(got.size(), broadcaster::ring_size);
    EXPECT_EQ(got.front(), "m10");
    EXPECT_EQ(cursor, b.last());

    got.clear();
    ASSERT_TRUE(b.next(cursor, got, skipped, std::chrono::milliseconds(1)));  // nothing new
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(skipped);
}

TEST(Broadcaster, CloseWakesAWaitingTab)
{
    broadcaster b;
    std::uint64_t cursor = 0;
    std::vector<std::string> got;
    bool skipped = false;
    std::thread closer([&b] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.close();
    });
    EXPECT_FALSE(b.next(cursor, got, skipped, std::chrono::seconds(30)));
    closer.join();
}

}  // namespace
}  // namespace vboard::web
