// The run loop of the emulated front-end: time, blocks, the stop and the
// slow path that takes interrupts.
#include "emulated/frontend.h"

#include <cstdio>
#include <numeric>

namespace vboard {

using namespace emu;

std::string emu::hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

emulated_frontend::emulated_frontend(board& b, elf_image image, emulated_options options)
    : board_(b), chip_(chip_of(b)), core_(chip_.core), image_(std::move(image))
{
    if (!options.skip_idle_loops)
        probe_at_ = std::numeric_limits<std::uint64_t>::max();
    // Unicorn's Cortex-M4 carries the FPU; whether the chip has one is the profile's fpu.
    model_ = core_.arch == core_arch::armv6m ? UC_CPU_ARM_CORTEX_M0 : UC_CPU_ARM_CORTEX_M4;
    ram_.assign(chip_.memory.sram_size, ram_fill);
    open_core();

    hclk_ = board_.core_clock() ? board_.core_clock() : 8'000'000;
    set_exact_unit();
    epoch_ps_ = board_.now();

    // Reset: SP from word 0 of the vector table, PC from word 1.
    set_reg(UC_ARM_REG_SP, image_.initial_sp & ~3u);
    pc_ = image_.reset_vector;

    skip_idle_ = options.skip_idle_loops;
    if (options.debugger != nullptr)
        attach_debugger(*options.debugger);

    // last, so a constructor that throws leaves no hook behind
    board_.on_core_clock([this](std::uint64_t hclk) { clock_changed(hclk); });
    board_.on_attention([this] {
        attention_ = true;
        due_ = deadline_ = 0;
    });
}

emulated_frontend::~emulated_frontend()
{
    board_.on_attention({});
    board_.on_core_clock({});
}

void emulated_frontend::run_until(time_ps until)
{
    if (!failure_.empty())
        throw run_error(failure_);
    stop_at_ = until;
    stop_requested_ = false;
    try {
        sync();
    } catch (const std::exception& e) {
        failure_ = e.what();
        throw run_error(failure_);
    }
    while (core_now() < stop_at_ && !stop_requested_) {
        if (debug_ && !debugger_turn()) {
            failure_ = "the debugger ended the run";
            throw run_error(failure_);
        }
        if (sleeping_) {
            sleep();
            continue;
        }
        update_deadline();
        stopping_ = false;
        const uc_err err = uc_emu_start(uc_, pc_ | 1u, stop_address, 0, 0);
        pc_ = reg(UC_ARM_REG_PC);
        if (retranslate_) {
            retranslate_ = false;  // new instruction hooks: the blocks holding them run again
            uc_ctl_remove_cache(uc_, retranslate_lo_, retranslate_hi_);
        }
        // Unicorn ends the run after WFE and YIELD as if they were undefined.
        if (failure_.empty() && err == UC_ERR_INSN_INVALID && block_addr() + block_size() == pc_) {
            const std::uint16_t hint = code16(pc_ - 2);
            const bool wide = code16(pc_ - 4) == 0xF3AF;
            if (hint == 0xBF10 || (wide && hint == 0x8001))
                continue;  // YIELD: nothing to wait for
            if (hint == 0xBF20 || (wide && hint == 0x8002)) {
                sleeping_ = true;  // WFE, without an event register: sleep as WFI does
                continue;
            }
        }
        if (failure_.empty() && take_fault(err)) {
            pc_ = reg(UC_ARM_REG_PC);  // the handler's first instruction
            continue;
        }
        if (failure_.empty() && err != UC_ERR_OK)
            failure_ = describe_error(err);
        if (!failure_.empty())
            throw run_error(failure_);
        if (!stopping_)
            sleeping_ = sleeps_at(pc_);  // Unicorn returns by itself only after WFI
        if (!stopping_ && !sleeping_) {
            failure_ = "the core stopped at PC " + image_.describe(pc_) + " for no reason the board knows";
            throw run_error(failure_);
        }
    }
}

void emulated_frontend::stop_soon()
{
    stop_requested_ = true;
    due_ = deadline_ = 0;
}

const chip_description& emulated_frontend::chip_of(board& b)
{
    const chip_description* c = find_chip(b.chip());
    if (c == nullptr)
        throw image_error("no chip " + b.chip() + " for the emulated core");
    return *c;
}

void emulated_frontend::clock_changed(std::uint64_t hclk)
{
    set_core_time(core_now());
    hclk_ = hclk ? hclk : 8'000'000;
    set_exact_unit();
    update_deadline();
}

void emulated_frontend::set_exact_unit()
{
    const std::uint64_t g = std::gcd(hclk_, sec(1));
    exact_cycles_ = hclk_ / g;
    exact_ps_ = sec(1) / g;
}

void emulated_frontend::sync()
{
    rebase_epoch();
    const time_ps t = core_now();
    if (t > board_.now())
        board_.sched().advance_to(t);
    else if (t < board_.now())
        set_core_time(board_.now());
}

void emulated_frontend::stop_in_front(std::uint32_t addr)
{
    // Unicorn keeps PC up to date at block starts only while no code hook
    // exists; with one, a stop would leave it at an older block.
    set_reg(UC_ARM_REG_PC, addr | 1u);
    stopping_ = true;
    uc_emu_stop(uc_);
}

void emulated_frontend::update_deadline()
{
    if (stop_requested_ || attention_ || masked_pending_)
        due_ = 0;
    else
        due_ = cycle_at(std::min(board_.sched().next_time(), stop_at_));
    deadline_ = std::min(due_, probe_at_);
}

void emulated_frontend::slow(std::uint32_t addr, unsigned n)
{
    cycles_ -= n;
    if (retranslate_) {
        stop_in_front(addr);
        return;
    }
    try {
        attention_ = false;
        sync();
        check_fpu_gate();
        if (take_interrupt(addr)) {
            update_deadline();
            return;
        }
        if (stop_requested_ || core_now() >= stop_at_) {
            stop_in_front(addr);
            return;
        }
    } catch (const std::exception& e) {
        fail(std::string(e.what()) + " at PC " + image_.describe(addr));
        return;
    }
    cycles_ += n;
    if (cycles_ >= probe_at_) {
        if (watch_addr_ == no_watch)
            snapshot(addr);
        else
            missed(addr);
    }
    update_deadline();
}

std::unique_ptr<cpu_frontend> make_emulated(board& b, elf_image image, emulated_options options)
{
    return std::make_unique<emulated_frontend>(b, std::move(image), options);
}

std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path, emulated_options options)
{
    const chip_description* chip = find_chip(b.chip());
    if (chip == nullptr)
        throw image_error(elf_path + ": no chip " + b.chip() + " to run it on");
    return make_emulated(b, load_elf(elf_path, *chip), options);
}

std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path, bool skip_idle_loops)
{
    emulated_options o;
    o.skip_idle_loops = skip_idle_loops;
    return make_emulated(b, elf_path, o);
}

}  // namespace vboard
