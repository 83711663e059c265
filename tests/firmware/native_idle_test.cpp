// The native front-end's idle-loop skip on loops that only look idle (the
// same blocks over and over, no access, one thing counting) and on one that
// is idle: whatever it skips, the program's writes, their times and the
// block count are those of the same run with the skip off.
#include "spin_loops.h"

#include "emulated_rig.h"
#include "vboard/cpu.h"

#include <gtest/gtest.h>

extern "C" const vb_native_image* vb_native_attach(const vb_native_host* host);

using namespace vboard;

namespace {

struct spin_case {
    const char* name;
    void (*loop)();
    std::size_t writes;  // what the probe records
};

const spin_case spin_cases[] = {
    {"register_counter", spin_in_register, 1},
    {"stack_counter", spin_on_stack, 1},
    {"static_counter", spin_in_static, 1},
    {"idle_until_an_interrupt", spin_on_flag, 2},
};

void PrintTo(const spin_case& c, std::ostream* os) { *os << c.name; }

class native_idle : public ::testing::TestWithParam<spin_case> {};

TEST_P(native_idle, skipping_changes_no_write_nor_its_time)
{
    static void (*s_loop)() = nullptr;
    s_loop = GetParam().loop;
    auto run = [](bool skip) {
        board b("stm32f302r8", {});
        test::probe& p = b.add_model<test::probe>(b);
        b.bus().map(test::probe::base, 0x200, p);
        test::lines_controller ic(b, {0});
        b.set_interrupt_controller(&ic);
        // events to skip to, and the interrupt that ends the idle rounds
        for (time_ps t = us(50); t < ms(20); t += us(50))
            b.sched().at(t, [] {});
        b.sched().at(ms(3) + ns(7), [&b] { b.set_irq(0, true); });
        b.sched().at(ms(9) + ns(3), [&b] { b.set_irq(0, true); });
        auto cpu = make_native_linked(b, vb_native_attach, +[] { s_loop(); }, skip);
        cpu->run_until(ms(20));
        auto out = std::pair(p.writes, cpu->steps());
        b.set_interrupt_controller(nullptr);
        return out;
    };
    const auto skipped = run(true), ran = run(false);
    ASSERT_EQ(ran.first.size(), GetParam().writes);
    EXPECT_EQ(skipped.first, ran.first);
    EXPECT_EQ(skipped.second, ran.second);
}

INSTANTIATE_TEST_SUITE_P(loops, native_idle, ::testing::ValuesIn(spin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
