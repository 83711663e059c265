// blank-template on the virtual STM32F401RE, on both front-ends: ten seconds
// without a fault, a byte on the console or a pin touched, and interrupts
// unmasked at the end (an exception pended from outside is taken at once).
#include "vboard/session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vboard;

namespace {

constexpr std::uint32_t scb_icsr = 0xE000ED04, pendstset = 1u << 26;

struct pin_state {
    pin_mode mode;
    std::uint8_t af;
    bool level;
    bool operator==(const pin_state&) const = default;
};

std::map<std::string, pin_state> pin_states(const board& b)
{
    std::map<std::string, pin_state> m;
    for (const auto& [name, p] : b.pins())
        m[name] = {p->mode(), p->af(), p->level()};
    return m;
}

}  // namespace

TEST(BlankTemplate, SpinsTenSecondsTouchingNothingWithInterruptsUnmasked)
{
    for (const frontend_choice f : {frontend_choice::emulated, frontend_choice::native}) {
        session_config c;
        c.program = "blank-template";
        c.frontend = f;
        session s(c);
        SCOPED_TRACE(std::string(s.cpu().kind()));
        board& b = s.the_board();
        std::vector<std::string> warnings;
        b.on_warning([&](time_ps, const std::string& m) { warnings.push_back(m); });
        std::string console;
        b.on_console([&](std::uint8_t byte) { console.push_back(static_cast<char>(byte)); });
        const auto before = pin_states(b);
        unsigned edges = 0;
        for (const auto& [name, p] : b.pins())
            p->observe([&](bool) { ++edges; });

        ASSERT_NO_THROW(s.run_for(sec(10)));
        EXPECT_EQ(console, "");
        EXPECT_EQ(edges, 0u);
        EXPECT_TRUE(pin_states(b) == before);
        // SystemInit's PLL from the board's 8 MHz HSE: the truth about its
        // clock, said once at lock, and nothing else
        EXPECT_EQ(b.clock("HCLK"), 26'880'000u);
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("PLL input 0.32 MHz"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[1].find("PLL VCO 107.52 MHz"), std::string::npos) << warnings[1];

        b.bus().write(scb_icsr, pendstset, 4);
        ASSERT_NO_THROW(s.run_for(us(10)));
        EXPECT_FALSE(b.bus().read(scb_icsr, 4) & pendstset) << "SysTick pended but not taken: interrupts masked";
        ASSERT_NO_THROW(s.run_for(ms(10)));  // back in the loop after the handler
        EXPECT_EQ(console, "");
    }
}
