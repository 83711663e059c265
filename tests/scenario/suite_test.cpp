// The suite: results crossing from a child process intact, the JUnit report,
// and malformed files stopping everything before any run.
#include "scenario/runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vboard;

namespace {

run_result sample()
{
    run_result r;
    r.file = "tests/programs/level-probe/on.yaml";
    r.name = "digital <low> & \"on\"";
    r.frontend = "native";
    r.passed = false;
    r.failures = {{12, "wait-serial \"S: ON\": not seen within 5s"}, {14, "expect-pin PA10=1: PA10 is 0 at 2s"}};
    r.warnings = {"1.5ms: contention on PA10"};
    r.virtual_time = sec(7) + 3;
    r.wall_seconds = 0.25;
    r.console = std::string("\r\nD:0\x00\x01:\r\n", 10);
    return r;
}

std::string write_temp(const std::string& name, const std::string& text)
{
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path) << text;
    return path.string();
}

}  // namespace

TEST(ResultPipe, RoundTripsEveryFieldIncludingBinaryConsole)
{
    const run_result r = sample();
    const auto back = decode(encode(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->file, r.file);
    EXPECT_EQ(back->name, r.name);
    EXPECT_EQ(back->passed, r.passed);
    ASSERT_EQ(back->failures.size(), 2u);
    EXPECT_EQ(back->failures[1].line, 14);
    EXPECT_EQ(back->failures[1].message, r.failures[1].message);
    EXPECT_EQ(back->warnings, r.warnings);
    EXPECT_EQ(back->virtual_time, r.virtual_time);
    EXPECT_EQ(back->console, r.console);
}

TEST(ResultPipe, ATruncatedResultIsNoResult)
{
    // a child killed mid-write must not pass for a result
    const std::string bytes = encode(sample());
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(decode(bytes.substr(0, cut)).has_value()) << cut;
    EXPECT_FALSE(decode(bytes + "x").has_value());
}

TEST(JUnit, EscapesAndCountsFailures)
{
    run_result ok = sample();
    ok.passed = true;
    ok.failures.clear();
    const std::string xml = junit_report({sample(), ok});
    EXPECT_NE(xml.find("<testsuites tests=\"2\" failures=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"digital &lt;low&gt; &amp; &quot;on&quot; [native]\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("tests/programs/level-probe/on.yaml:12: wait-serial"), std::string::npos) << xml;
    EXPECT_NE(xml.find("D:0\\x00\\x01:"), std::string::npos) << "control bytes XML cannot hold are shown as text";
    EXPECT_EQ(xml.find('\0'), std::string::npos);
}

TEST(Suite, AMalformedFileStopsTheSuiteBeforeAnyRunWithItsFileAndLine)
{
    const std::string good = write_temp("vb-suite-good.yaml", "program: level-probe\nsteps:\n  - delay: 1ms\n");
    const std::string bad = write_temp("vb-suite-bad.yaml", "program: level-probe\nsteps:\n  - dealy: 1ms\n");
    std::ostringstream out, err;
    suite_options o;
    o.junit = (std::filesystem::temp_directory_path() / "vb-suite.xml").string();
    std::filesystem::remove(*o.junit);
    EXPECT_EQ(run_suite({bad, good}, o, out, err), 2);
    EXPECT_EQ(err.str().rfind(bad + ":3: unknown step 'dealy'", 0), 0u) << err.str();
    EXPECT_EQ(out.str(), "") << "nothing ran";
    EXPECT_FALSE(std::filesystem::exists(*o.junit));
}
