// The emulated Cortex-M core on hand-assembled images (asm/, listed in
// emulated_programs.inc): exception entry and return, masking, sleep, time, polling
// and faults.
#include "emulated_rig.h"
#include "models/cortex_m.h"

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
    bool own_ram = false;  // the image places data and its stack in SRAM, away from 0x20000000
};

const idle_case idle_cases[] = {
    {"polls_a_ram_flag", idle_code, idle_main, idle_tick},
    {"counts_in_ram_with_registers_that_repeat", ram_count_code, ram_count_main, ram_count_tick},
    // Only the image's own pages are compared; its count at 0x20000000 lies outside them
    {"counts_in_ram_outside_the_images_segments", ram_count_code, ram_count_main, ram_count_tick, true},
};

class idle_skip : public ::testing::TestWithParam<idle_case> {};

// Counting passes instead of running them must be invisible: the same
// writes at the same times, the same instruction count.
TEST_P(idle_skip, counting_passes_gives_what_running_them_gives)
{
    const idle_case& c = GetParam();
    auto run = [&](bool skip) {
        elf_layout image = program_image(c.code, c.main, {{16, c.tick}});
        if (c.own_ram) {
            image.segments.push_back({0x20000800, 0x20000800, {}, 0x100});
            image.segments.push_back({initial_sp - 0x400, initial_sp - 0x400, {}, 0x400});
        }
        rig r("stm32f302r8", image, {0}, emulated_options{skip});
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
    {"unaligned_exclusive", faults_unaligned_exclusive,
     "UsageFault (UNALIGNED): unaligned 4-byte access to 0x20000001" +
         at_pc("", "unaligned_exclusive", faults_unaligned_exclusive, 2) + ", escalated to HardFault; the program has no handler"},
    {"branch_to_an_even_address", faults_even_branch,
     "UsageFault (INVSTATE): execution in ARM state after a branch to the even address 0x08000146"},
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
        {"low_stack", faults_low_stack, faults_unaligned_exclusive - faults_low_stack},
        {"unaligned_exclusive", faults_unaligned_exclusive, faults_even_branch - faults_unaligned_exclusive},
        {"even_branch", faults_even_branch, 6},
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

// A word load from an odd address: the Cortex-M0 takes a HardFault there
// (stopping the run when nothing handles it), the Cortex-M4 loads.
struct unaligned_case {
    const char* name;
    const char* chip;
    bool handler;
    const char* message;  // empty: no stop
};

const unaligned_case unaligned_cases[] = {
    {"m0_without_handler", "stm32f030r8", false,
     "HardFault: unaligned 4-byte access to 0x20000001 at PC 0x08000102 (main+0x2); the program has no handler (vector 0x00000000 at 0x0000000c)"},
    {"m0_with_handler", "stm32f030r8", true, ""},
    {"m4_loads", "stm32f302r8", false, ""},
};

class unaligned_load : public ::testing::TestWithParam<unaligned_case> {};

TEST_P(unaligned_load, faults_on_the_m0_only)
{
    const unaligned_case& c = GetParam();
    std::map<unsigned, std::uint32_t> vectors;
    if (c.handler)
        vectors[3] = unaligned_handler;
    const std::vector<symbol> functions = {{"main", unaligned_main, unaligned_handler - unaligned_main},
                                           {"handler", unaligned_handler, 14}};
    rig r(c.chip, program_image(unaligned_code, unaligned_main, vectors, functions));
    std::string message;
    try {
        r.cpu->run_until(us(100));
    } catch (const run_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, c.message);
    if (c.handler) {
        EXPECT_EQ(r.p.at(0x0), unaligned_main + 2) << "stacked PC: the load";
        EXPECT_EQ(r.p.at(0x4), 3u) << "IPSR: HardFault";
    } else {
        EXPECT_TRUE(r.p.writes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cores, unaligned_load, ::testing::ValuesIn(unaligned_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- UsageFault, with the real NVIC and SCB

// The probe and the chip's own NVIC and SCB, so that SHCSR, CFSR and HFSR
// are the models'.
struct scs_rig {
    board b;
    probe& p;
    std::unique_ptr<cpu_frontend> cpu;

    scs_rig(const elf_layout& image, std::uint32_t ccr, std::uint32_t shcsr)
        : b("stm32f302r8", {}), p(b.add_model<probe>(b))
    {
        const chip_description& chip = *find_chip("stm32f302r8");
        auto& nvic = b.add_model<cortex_nvic>(b, chip.core);
        auto& scb = b.add_model<cortex_scb>(b, nvic, chip.core);
        b.bus().map(probe::base, 0x200, p);
        b.bus().map(cortex_nvic::base, 0x400, nvic);
        b.bus().map(0xE000ED00, 0x90, scb);
        p.inputs = {{0x100, ccr}, {0x104, shcsr}};
        cpu = make_emulated(b, parse_elf(build_elf(image), chip, "test image"));
    }
};

constexpr std::uint32_t ccr_reset = 0x200, unalign_trp = 0x208, div_0_trp = 0x210;
constexpr std::uint32_t usgfaultena = 1u << 18;
constexpr std::uint32_t undefinstr = 1u << 16, invstate = 1u << 17, unaligned = 1u << 24, divbyzero = 1u << 25;
constexpr std::uint32_t forced = 1u << 30;

struct usage_case {
    const char* name;
    std::uint32_t entry, fault_pc;  // fault_pc 0: the instruction runs
    std::uint32_t ccr, shcsr;
    std::uint32_t cfsr;             // with the handler: what it reads
    const char* message = "";       // without it: the part of the message that matters
    unsigned taken = 6;             // the exception that takes it; 0: lockup, the run stops either way
};

// Escalated or not, with or without a handler: the same rows.
const usage_case usage_cases[] = {
    {"ldrd", usage_ldrd_odd, usage_ldrd_odd + 4, ccr_reset, usgfaultena, unaligned,
     "UsageFault (UNALIGNED): unaligned 8-byte access to 0x20000002 at PC 0x08000120 (ldrd_odd+0x4)"},
    {"strd", usage_strd_odd, usage_strd_odd + 4, ccr_reset, usgfaultena, unaligned,
     "unaligned 8-byte access to 0x2000000a"},
    {"ldm", usage_ldm_odd, usage_ldm_odd + 4, ccr_reset, usgfaultena, unaligned, "unaligned 8-byte access"},
    {"stm", usage_stm_odd, usage_stm_odd + 4, ccr_reset, usgfaultena, unaligned, "unaligned 8-byte access"},
    {"ldrex", usage_ldrex_odd, usage_ldrex_odd + 4, ccr_reset, usgfaultena, unaligned, "unaligned 4-byte access"},
    {"ldr_plain", usage_ldr_odd, 0, ccr_reset, usgfaultena, 0},
    {"ldr_unalign_trp", usage_ldr_odd, usage_ldr_odd + 4, unalign_trp, usgfaultena, unaligned,
     "unaligned 4-byte access to 0x20000002"},
    {"sdiv_plain", usage_sdiv_zero, 0, ccr_reset, usgfaultena, 0},
    {"sdiv_div_0_trp", usage_sdiv_zero, usage_sdiv_zero + 4, div_0_trp, usgfaultena, divbyzero,
     "UsageFault (DIVBYZERO): SDIV by zero at PC"},
    {"udiv_div_0_trp", usage_udiv_zero, usage_udiv_zero + 4, div_0_trp, usgfaultena, divbyzero, "UDIV by zero"},
    {"skipped_by_it", usage_skipped_in_it, 0, unalign_trp, usgfaultena, 0},
    {"taken_in_it", usage_taken_in_it, usage_taken_in_it + 8, ccr_reset, usgfaultena, unaligned, "unaligned 8-byte access"},
    {"even_branch", usage_even_branch, usage_even_target, ccr_reset, usgfaultena, invstate,
     "UsageFault (INVSTATE): execution in ARM state after a branch to the even address 0x08"},
    {"undefined", usage_undefined, usage_undefined + 4, ccr_reset, usgfaultena, undefinstr,
     "UsageFault (UNDEFINSTR): undefined instruction 0xde03 at PC"},
    {"ldrd_usagefault_disabled", usage_ldrd_odd, usage_ldrd_odd + 4, ccr_reset, 0, unaligned,
     "(ldrd_odd+0x4), escalated to HardFault; its handler", 3},
    {"ldrd_under_primask", usage_ldrd_masked, usage_ldrd_masked + 6, ccr_reset, usgfaultena, unaligned,
     "escalated to HardFault; its handler", 3},
    {"ldrd_under_faultmask", usage_ldrd_faultmask, usage_ldrd_faultmask + 6, ccr_reset, usgfaultena, unaligned,
     "; lockup: the core faults at HardFault priority", 0},
};

class usage_fault : public ::testing::TestWithParam<usage_case> {};

std::vector<symbol> usage_functions()
{
    return {{"ldrd_odd", usage_ldrd_odd, 10}, {"strd_odd", usage_strd_odd, 10}, {"handler", usage_handler, 20}};
}

TEST_P(usage_fault, the_handler_sees_the_cause_and_the_faulting_pc)
{
    const usage_case& c = GetParam();
    scs_rig r(program_image(usage_code, c.entry, {{3, usage_handler}, {6, usage_handler}}, usage_functions()), c.ccr,
              c.shcsr);
    if (c.taken == 0) {
        EXPECT_THROW(r.cpu->run_until(ms(1)), run_error);
        EXPECT_FALSE(r.p.at(0x10)) << "a handler ran in lockup";
        return;
    }
    r.cpu->run_until(ms(1));
    if (c.fault_pc == 0) {
        EXPECT_EQ(r.p.at(0x00), 1u) << "the instruction did not run";
        EXPECT_FALSE(r.p.at(0x10)) << "a fault where the chip takes none";
        return;
    }
    EXPECT_FALSE(r.p.at(0x00)) << "the faulting instruction completed";
    EXPECT_EQ(r.p.at(0x10), c.taken) << "IPSR: UsageFault, or HardFault when it escalates";
    EXPECT_EQ(r.p.at(0x14), c.cfsr) << "CFSR";
    EXPECT_EQ(r.p.at(0x18), c.taken == 3 ? forced : 0u) << "HFSR";
    EXPECT_EQ(r.p.at(0x1c), c.fault_pc) << "stacked PC";
}

TEST_P(usage_fault, without_a_handler_the_run_stops_naming_the_pc_and_the_cause)
{
    const usage_case& c = GetParam();
    // The start-up file's default handler: an endless loop.
    scs_rig r(program_image(usage_code, c.entry, {{3, usage_main}, {6, usage_main}}, usage_functions()), c.ccr,
              c.shcsr);
    std::string message;
    try {
        r.cpu->run_until(ms(1));
    } catch (const run_error& e) {
        message = e.what();
    }
    if (c.fault_pc == 0) {
        EXPECT_EQ(message, "");
        return;
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    char pc[32];
    std::snprintf(pc, sizeof pc, "at PC 0x%08x", c.fault_pc);
    EXPECT_NE(message.find(pc), std::string::npos) << message;
    if (c.taken != 0) {
        EXPECT_NE(message.find("its handler at 0x08000100 loops forever"), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(m4, usage_fault, ::testing::ValuesIn(usage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// CCR.STKALIGN: the frame of a fault taken with SP at 4 mod 8.
TEST(usage_fault_frame, stkalign_decides_the_frame_alignment)
{
    const struct {
        std::uint32_t ccr, frame, spalign;
    } cases[] = {
        {0x200, initial_sp - 4 - 0x24, 1u << 9},  // realigned down to 8, xPSR bit 9 records it
        {0x000, initial_sp - 4 - 0x20, 0},
    };
    for (const auto& c : cases) {
        scs_rig r(program_image(usage_code, usage_ldrd_sp_4, {{3, usage_handler}, {6, usage_handler}}), c.ccr,
                  usgfaultena);
        r.cpu->run_until(ms(1));
        EXPECT_EQ(r.p.at(0x1c), usage_ldrd_sp_4 + 6) << "ccr " << c.ccr;
        EXPECT_EQ(r.p.at(0x20), c.frame) << "ccr " << c.ccr;
        EXPECT_EQ(*r.p.at(0x24) & (1u << 9), c.spalign) << "ccr " << c.ccr;
    }
}

}  // namespace
}  // namespace vboard::test
