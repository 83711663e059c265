// The emulated Cortex-M core on hand-assembled images (asm/, listed in
// emulated_programs.inc): exception entry and return, masking, sleep, time, polling
// and faults.
#include "emulated_rig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace vboard::test {
namespace {

#include "emulated_programs.inc"

// ---- exception entry and return

struct frame_case {
    const char* name;
    const char* chip;
    std::span<const std::uint16_t> code;
    std::uint32_t main, spin, handler;
    bool fp;
};

const frame_case frame_cases[] = {
    {"m0", "stm32f030r8", frame_int_code, frame_int_main, frame_int_spin, frame_int_handler, false},
    {"m4_integer", "stm32f302r8", frame_int_code, frame_int_main, frame_int_spin, frame_int_handler, false},
    {"m4_fp_context", "stm32f302r8", frame_fp_code, frame_fp_main, frame_fp_spin, frame_fp_handler, true},
};

class exception_frame : public ::testing::TestWithParam<frame_case> {};

TEST_P(exception_frame, interrupted_code_keeps_registers_flags_and_fp_state)
{
    const frame_case& c = GetParam();
    rig r(c.chip, program_image(c.code, c.main, {{16, c.handler}}));
    r.raise_at(us(200), 0);
    r.cpu->run_until(ms(2));
    ASSERT_TRUE(r.p.at(0x7c)) << "main did not finish after the handler";

    const std::uint32_t sp = initial_sp - 4;  // main leaves SP at 4 mod 8
    EXPECT_EQ(*r.p.at(0x04) & 0xF0000000u, 0x30000000u) << "APSR flags (C and V) lost";
    const std::uint32_t expected[] = {0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x14141414, 0x15151515,
                                      0x18181818, 0x19191919, 0x1a1a1a1a, 0x1b1b1b1b, 0x1c1c1c1c, 0x1e1e1e1e, sp};
    const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r8", "r9", "r10", "r11", "r12", "lr", "sp"};
    for (unsigned i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(r.p.at(0x08 + 4 * i), expected[i]) << names[i];

    // What the handler saw: its exception number, EXC_RETURN and the hardware frame.
    const std::uint32_t frame_size = c.fp ? 0x68 : 0x20;
    EXPECT_EQ(r.p.at(0x40), 16u) << "IPSR in the handler";
    EXPECT_EQ(r.p.at(0x44), c.fp ? 0xFFFFFFE9u : 0xFFFFFFF9u) << "EXC_RETURN";
    EXPECT_EQ(r.p.at(0x48), c.spin) << "stacked return address";
    EXPECT_EQ(r.p.at(0x4c), 0x31000200u) << "stacked xPSR: flags, Thumb bit, realignment bit 9";
    EXPECT_EQ(r.p.at(0x50), (sp - frame_size) & ~7u) << "frame address, 8-byte aligned";
    EXPECT_EQ(r.p.at(0x54), 0u) << "CONTROL on entry (FPCA cleared)";

    if (c.fp) {
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_EQ(r.p.at(0x100 + 4 * i), 0x40000001u + i) << "s" << i;
        EXPECT_EQ(r.p.at(0x140), 0xa0c00000u) << "FPSCR";
        EXPECT_EQ(r.p.at(0x144), 4u) << "CONTROL.FPCA after return";
    }
}

INSTANTIATE_TEST_SUITE_P(cores, exception_frame, ::testing::ValuesIn(frame_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(exceptions, a_higher_priority_interrupt_preempts_a_handler_and_both_return)
{
    rig r("stm32f302r8", program_image(nested_code, nested_main, {{16, nested_outer}, {17, nested_inner}}), {0, 1});
    r.raise_at(us(50), 0);
    r.raise_at(us(100), 1);
    r.cpu->run_until(ms(1));

    EXPECT_EQ(r.p.offsets(), (std::vector<std::uint32_t>{0x00, 0x20, 0x30, 0x34, 0x38, 0x24, 0x10}));
    EXPECT_EQ(r.p.at(0x20), 0xFFFFFFF9u) << "outer handler, from thread mode";
    EXPECT_EQ(r.p.at(0x30), 0xFFFFFFF1u) << "inner handler, from handler mode";
    EXPECT_EQ(r.p.at(0x34), 17u);
    const std::uint32_t stacked = *r.p.at(0x38);
    EXPECT_TRUE(stacked >= nested_outer && stacked < nested_inner) << std::hex << stacked;
}

TEST(exceptions, masked_interrupt_waits_for_cpsie_and_wfi_sleeps_until_the_next)
{
    rig r("stm32f302r8", program_image(masked_code, masked_main, {{16, masked_handler}}));
    r.raise_at(us(100), 0);
    r.raise_at(ms(2), 0);
    r.raise_at(ms(3), 0);
    r.cpu->run_until(ms(2) + us(20));
    EXPECT_EQ(r.p.offsets(), (std::vector<std::uint32_t>{0x00, 0x04, 0x40, 0x08, 0x40, 0x0c, 0x10}));
    EXPECT_LT(r.cpu->steps(), 4'000u + 1'000u) << "the sleep was spent executing";
    r.cpu->run_until(ms(3) + us(20));
    EXPECT_EQ(r.p.offsets(), (std::vector<std::uint32_t>{0x00, 0x04, 0x40, 0x08, 0x40, 0x0c, 0x10, 0x40, 0x14}));

    for (unsigned woken : {4u, 7u}) {
        const time_ps irq = woken == 4 ? ms(2) : ms(3);
        EXPECT_GE(r.p.writes[woken].at, irq);
        EXPECT_LT(r.p.writes[woken].at, irq + us(10));
    }
}

// ---- time

TEST(core_time, one_cycle_per_instruction_at_hclk_through_a_clock_change)
{
    rig r("stm32f302r8", program_image(timing_code, timing_main));
    r.p.on_write = [&](std::uint32_t offset, std::uint32_t) {
        if (offset == 0x70)
            r.b.publish_clocks({{"HCLK", 72'000'000}});
    };
    r.cpu->run_until(ms(1));
    ASSERT_TRUE(r.p.at(0x0c));
    auto at = [&](std::uint32_t offset) {
        for (const auto& w : r.p.writes)
            if (w.offset == offset)
                return w.at;
        return never;
    };
    // 1000 passes of 2 instructions, give or take the instructions around them.
    const time_ps slow = at(0x04) - at(0x00), fast = at(0x0c) - at(0x08);
    EXPECT_GE(slow, cycles(2000, 8'000'000));
    EXPECT_LE(slow, cycles(2010, 8'000'000));
    EXPECT_GE(fast, cycles(1998, 72'000'000));
    EXPECT_LE(fast, cycles(2010, 72'000'000));
}

TEST(core_time, a_flag_only_time_sets_is_seen_on_time_without_spinning_there)
{
    rig r("stm32f302r8", program_image(poll_code, poll_main));
    r.p.status_at = ms(5);
    r.cpu->run_until(ms(5) + us(5));
    ASSERT_EQ(r.p.writes.size(), 1u);
    EXPECT_GE(r.p.writes[0].at, ms(5));
    EXPECT_LT(r.p.writes[0].at, ms(5) + us(2));
    EXPECT_LT(r.cpu->steps(), 1000u) << "the poll loop was not skipped";
}

TEST(core_time, run_returns_at_the_time_asked)
{
    rig r("stm32f302r8", program_image(ticks_code, ticks_main, {{16, ticks_handler}}));
    for (time_ps t : {us(3), us(250), ms(1)}) {
        r.cpu->run_until(t);
        EXPECT_GE(r.b.now(), t);
        EXPECT_LT(r.b.now(), t + us(1));
    }
}

// Interrupts land on the same instruction whether the run goes in one piece,
// in slices, or stops whenever the program writes.
TEST(core_time, slicing_the_run_changes_nothing_the_program_sees)
{
    auto record = [](time_ps slice, bool stop_on_write) {
        rig r("stm32f302r8", program_image(ticks_code, ticks_main, {{16, ticks_handler}}));
        for (time_ps t = us(37); t < ms(3); t += us(37))
            r.raise_at(t, 0);
        if (stop_on_write)
            r.p.on_write = [&](std::uint32_t, std::uint32_t) { r.cpu->stop_soon(); };
        for (time_ps t = 0; t < ms(3);) {
            const time_ps until = std::min(t + slice, ms(3));
            r.cpu->run_until(until);
            t = stop_on_write ? r.b.now() : until;
        }
        return r.p.writes;
    };
    const auto whole = record(ms(3), false);
    ASSERT_GT(whole.size(), 70u);
    EXPECT_EQ(record(us(3), false), whole);
    EXPECT_EQ(record(us(7) + ns(300), false), whole);
    EXPECT_EQ(record(ms(3), true), whole);
}

// ---- idle loops

struct idle_case {
    const char* name;
    std::span<const std::uint16_t> code;
    std::uint32_t main, tick;
};

const idle_case idle_cases[] = {
    {"polls_a_ram_flag", idle_code, idle_main, idle_tick},
    {"counts_in_ram_with_registers_that_repeat", ram_count_code, ram_count_main, ram_count_tick},
};

class idle_skip : public ::testing::TestWithParam<idle_case> {};

// Counting passes instead of running them must be invisible: the same
// writes at the same times, the same instruction count.
TEST_P(idle_skip, counting_passes_gives_what_running_them_gives)
{
    const idle_case& c = GetParam();
    auto run = [&](bool skip) {
        rig r("stm32f302r8", program_image(c.code, c.main, {{16, c.tick}}), {0}, emulated_options{skip});
        r.raise_every(us(997), ms(40), 0);
        r.cpu->run_until(ms(40) + ns(1));
        return std::pair(r.p.writes, r.cpu->steps());
    };
    const auto skipped = run(true), ran = run(false);
    ASSERT_GT(ran.first.size(), 3u);
    EXPECT_EQ(skipped.first, ran.first);
    EXPECT_EQ(skipped.second, ran.second);
}

INSTANTIATE_TEST_SUITE_P(images, idle_skip, ::testing::ValuesIn(idle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- faults

struct fault_case {
    const char* name;
    std::uint32_t entry;
    std::string message;  // the message, or the part of it that matters
    time_ps irq_at = never;
    std::uint32_t cpacr = 0x00F00000;
};

// "<what> at PC 0x08000106 (undefined+0x4)"
std::string at_pc(const std::string& what, const char* fn, std::uint32_t fn_addr, unsigned offset)
{
    char pc[64];
    std::snprintf(pc, sizeof pc, " at PC 0x%08x (%s+0x%x)", fn_addr + offset, fn, offset);
    return what + pc;
}

const fault_case fault_cases[] = {
    {"undefined_instruction", faults_undefined,
     at_pc("undefined instruction 0xde07", "undefined", faults_undefined, 4)},
    {"unmapped_read", faults_unmapped_read,
     at_pc("32-bit read of unmapped address 0x30000004", "unmapped_read", faults_unmapped_read, 8)},
    {"flash_write", faults_flash_write, at_pc("32-bit write to flash at 0x08000000", "flash_write", faults_flash_write, 4)},
    {"unmodelled_peripheral", faults_no_model,
     at_pc("read of 32 bits at 0x40013804: no peripheral modelled there", "no_model", faults_no_model, 4)},
    {"jump_to_nowhere", faults_bad_jump, "instruction fetch from 0x30000000"},
    {"breakpoint", faults_breakpoint,
     at_pc("bkpt", "breakpoint", faults_breakpoint, 2) + " with no debugger attached (a HardFault on the board)"},
    {"push_below_ram", faults_stack_below_ram,
     at_pc("32-bit write to unmapped address 0x1ffffff4", "stack_below_ram", faults_stack_below_ram, 4)},
    {"fpu_with_cpacr_closed", faults_fpu_off,
     "FPU instruction with CP10 and CP11 closed in CPACR (0x00000000), a UsageFault on the board; seen at PC", never,
     0},
    {"exception_frame_below_ram", faults_low_stack,
     at_pc("exception 16: the stack frame at 0x1ffffff0 lies outside SRAM (SP 0x20000010)", "low_stack",
           faults_low_stack, 4),
     us(10)},
};

class core_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(core_fault, stops_the_run_with_a_one_line_message_naming_the_pc)
{
    const fault_case& c = GetParam();
    const std::vector<symbol> functions = {
        {"main", faults_main, faults_undefined - faults_main},
        {"undefined", faults_undefined, faults_unmapped_read - faults_undefined},
        {"unmapped_read", faults_unmapped_read, faults_flash_write - faults_unmapped_read},
        {"flash_write", faults_flash_write, faults_no_model - faults_flash_write},
        {"no_model", faults_no_model, faults_bad_jump - faults_no_model},
        {"bad_jump", faults_bad_jump, faults_breakpoint - faults_bad_jump},
        {"breakpoint", faults_breakpoint, faults_stack_below_ram - faults_breakpoint},
        {"stack_below_ram", faults_stack_below_ram, faults_fpu_off - faults_stack_below_ram},
        {"fpu_off", faults_fpu_off, faults_low_stack - faults_fpu_off},
        {"low_stack", faults_low_stack, 6},
    };
    rig r("stm32f302r8", program_image(faults_code, c.entry, {{16, faults_main}}, functions));
    r.scb.cpacr = c.cpacr;
    if (c.irq_at != never)
        r.raise_at(c.irq_at, 0);
    std::string message;
    try {
        r.cpu->run_until(ms(1));
        FAIL() << "no fault";
    } catch (const run_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;

    // A failed run stays failed.
    EXPECT_THROW(r.cpu->run_until(ms(2)), run_error);
}

INSTANTIATE_TEST_SUITE_P(images, core_fault, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
