// The emulated front-end: the board image runs on Unicorn's Cortex-M core.
// Flash and SRAM are host buffers mapped into the core; every access to the
// peripheral and private peripheral regions goes through MMIO callbacks to
// the board's bus. Unicorn has no NVIC and no exception entry or return, so
// both happen here: entry at the start of a block, return when a handler
// branches to EXC_RETURN.
//
// Cycle model: one core cycle per instruction at HCLK, with no flash wait
// states, bus stalls or pipeline refills; exception entry and return cost
// 12 cycles each (16 on the Cortex-M0). A block's cycles are charged when it
// starts, so every access inside a block sees the time of its end.
//
// Idle loops: when the core comes back to a block with every register and
// every byte of SRAM as they were, and it touched no peripheral and took no
// exception on the way, it is in a loop that only an event can break. Whole
// passes are then counted without running them, up to the next event: the
// same instructions, cycles and times as running them.
#include "emulated/emulated.h"

#include "emulated/debug_port.h"
#include "emulated/thumb.h"
#include "vboard/chips.h"
#include "vboard/poll.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vboard {
namespace {

constexpr std::uint32_t periph_base = 0x40000000, periph_size = 0x20000000;
constexpr std::uint32_t ppb_base = 0xE0000000, ppb_size = 0x00100000;
constexpr std::uint32_t vtor_addr = 0xE000ED08, cpacr_addr = 0xE000ED88;
constexpr std::uint32_t stop_address = 0xFFFFFFFE;  // never executed: runs end only from the hooks

constexpr std::uint32_t xpsr_spalign = 1u << 9;  // frame was realigned by 4 bytes
constexpr std::uint32_t xpsr_t = 1u << 24;
constexpr std::uint32_t xpsr_apsr = 0xF80F0000;  // N Z C V Q and GE
constexpr std::uint32_t control_spsel = 1u << 1, control_fpca = 1u << 2;

// SRAM powers up holding whatever it held; a fixed pattern rather than zeros
// makes start-up code that forgets .bss or .data show, deterministically.
constexpr std::uint8_t ram_fill = 0xA5;

// Unicorn's exception numbers (QEMU's EXCP_*).
constexpr std::uint32_t excp_swi = 2, excp_prefetch_abort = 3, excp_bkpt = 7, excp_exception_exit = 8;

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

class emulated_frontend final : public cpu_frontend {
public:
    emulated_frontend(board& b, elf_image image, emulated_options options)
        : board_(b), chip_(chip_of(b)), image_(std::move(image))
    {
        if (!options.skip_idle_loops)
            probe_at_ = std::numeric_limits<std::uint64_t>::max();
        if (chip_.core == "cortex-m4f") {
            model_ = UC_CPU_ARM_CORTEX_M4;
            fpu_ = true;
            exception_cycles_ = 12;
        } else if (chip_.core == "cortex-m0") {
            model_ = UC_CPU_ARM_CORTEX_M0;
            exception_cycles_ = 16;
        } else {
            throw image_error("the emulated core does not know the " + std::string(chip_.core) + " of " +
                              std::string(chip_.name));
        }
        ram_.assign(chip_.sram_size, ram_fill);
        open_core();

        hclk_ = board_.clocks().hclk ? board_.clocks().hclk : 8'000'000;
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

    ~emulated_frontend() override
    {
        board_.on_attention({});
        board_.on_core_clock({});
    }

    std::string_view kind() const override { return "emulated"; }
    std::uint64_t steps() const override { return insns_; }

    void run_until(time_ps until) override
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
            // Unicorn ends the run after WFE and YIELD as if they were undefined.
            if (failure_.empty() && err == UC_ERR_INSN_INVALID && block_addr_ + block_size_ == pc_) {
                const std::uint16_t hint = code16(pc_ - 2);
                const bool wide = code16(pc_ - 4) == 0xF3AF;
                if (hint == 0xBF10 || (wide && hint == 0x8001))
                    continue;  // YIELD: nothing to wait for
                if (hint == 0xBF20 || (wide && hint == 0x8002)) {
                    sleeping_ = true;  // WFE, without an event register: sleep as WFI does
                    continue;
                }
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

    void stop_soon() override
    {
        stop_requested_ = true;
        due_ = deadline_ = 0;
    }

private:
    static const chip_info& chip_of(board& b)
    {
        const chip_info* c = find_chip(b.chip());
        if (c == nullptr)
            throw image_error("no chip " + b.chip() + " for the emulated core");
        return *c;
    }

    struct mmio_region {
        emulated_frontend* self;
        std::uint32_t base;
    };

    void check(uc_err err, const char* what)
    {
        if (err != UC_ERR_OK)
            throw image_error(std::string("emulated core: ") + what + ": " + uc_strerror(err));
    }

    void open_core()
    {
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_.p), "cannot open Unicorn");
        // Before anything else: the M-profile registers exist only for the chosen model.
        check(uc_ctl_set_cpu_model(uc_, model_), "cannot select the Cortex-M model");

        const std::uint32_t rx = UC_PROT_READ | UC_PROT_EXEC;
        check(uc_mem_map_ptr(uc_, chip_.flash_base, chip_.flash_size, rx, image_.flash.data()), "cannot map flash");
        // Booting from flash, the chip also shows flash at address 0.
        check(uc_mem_map_ptr(uc_, 0, chip_.flash_size, rx, image_.flash.data()), "cannot map the boot alias");
        check(uc_mem_map_ptr(uc_, chip_.sram_base, chip_.sram_size, UC_PROT_ALL, ram_.data()), "cannot map SRAM");

        regions_ = {mmio_region{this, periph_base}, mmio_region{this, ppb_base}};
        check(uc_mmio_map(uc_, periph_base, periph_size, &mmio_read, &regions_[0], &mmio_write, &regions_[0]),
              "cannot map the peripherals");
        check(uc_mmio_map(uc_, ppb_base, ppb_size, &mmio_read, &regions_[1], &mmio_write, &regions_[1]),
              "cannot map the private peripheral bus");

        uc_hook h{};
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
              "cannot hook blocks");
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), this, 1, 0),
              "cannot hook exceptions");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid), this, 1, 0),
              "cannot hook faults");
    }

    // ---- registers and memory

    std::uint32_t reg(int id)
    {
        std::uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    void set_reg(int id, std::uint32_t v) { uc_reg_write(uc_, id, &v); }

    // Host bytes behind [addr, addr + size) in flash, its alias or SRAM; nullptr elsewhere.
    std::uint8_t* host(std::uint32_t addr, std::uint32_t size)
    {
        auto within = [&](std::uint32_t base, std::uint32_t limit) {
            return addr - base < limit && size <= limit - (addr - base);
        };
        if (within(chip_.flash_base, chip_.flash_size))
            return image_.flash.data() + (addr - chip_.flash_base);
        if (within(0, chip_.flash_size))
            return image_.flash.data() + addr;
        if (within(chip_.sram_base, chip_.sram_size))
            return ram_.data() + (addr - chip_.sram_base);
        return nullptr;
    }
    std::uint8_t* ram_at(std::uint32_t addr, std::uint32_t size)
    {
        return addr - chip_.sram_base < chip_.sram_size && size <= chip_.sram_size - (addr - chip_.sram_base)
                   ? ram_.data() + (addr - chip_.sram_base)
                   : nullptr;
    }
    static std::uint32_t load32(const std::uint8_t* p)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
    std::uint16_t code16(std::uint32_t addr)
    {
        const std::uint8_t* p = host(addr, 2);
        return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
    }

    // ---- time

    time_ps core_now() const { return epoch_ps_ + cycles(cycles_ - epoch_cycles_, hclk_); }
    // Put the core at time t from here on, whatever the cycle count.
    void set_core_time(time_ps t)
    {
        epoch_ps_ = t;
        epoch_cycles_ = cycles_;
    }
    // The cycle count at which the core reaches time t.
    std::uint64_t cycle_at(time_ps t) const
    {
        if (t == never)
            return std::numeric_limits<std::uint64_t>::max();
        if (t <= epoch_ps_)
            return epoch_cycles_;
        const u128 c = (static_cast<u128>(t - epoch_ps_) * hclk_ + sec(1) - 1) / sec(1);
        return c > std::numeric_limits<std::uint64_t>::max() - epoch_cycles_ ? std::numeric_limits<std::uint64_t>::max()
                                                                             : epoch_cycles_ + static_cast<std::uint64_t>(c);
    }

    void clock_changed(std::uint64_t hclk)
    {
        set_core_time(core_now());
        hclk_ = hclk ? hclk : 8'000'000;
        update_deadline();
    }

    // Bring the board's time up to the core's, running due events.
    void sync()
    {
        const time_ps t = core_now();
        if (t > board_.now())
            board_.sched().advance_to(t);
        else if (t < board_.now())
            set_core_time(board_.now());
    }

    void update_deadline()
    {
        if (stop_requested_ || attention_ || masked_pending_)
            due_ = 0;
        else
            due_ = cycle_at(std::min(board_.sched().next_time(), stop_at_));
        deadline_ = std::min(due_, probe_at_);
    }

    // ---- blocks

    unsigned block_insns(std::uint32_t addr, std::uint32_t size)
    {
        block_entry& e = blocks_[(addr >> 1) & (blocks_.size() - 1)];
        if (e.addr == addr && e.size == size)
            return e.insns;
        unsigned n = 0;
        if (const std::uint8_t* p = host(addr, size)) {
            n = thumb::count(p, size);
        } else {
            std::vector<std::uint8_t> code(size);
            if (uc_mem_read(uc_, addr, code.data(), size) == UC_ERR_OK)
                n = thumb::count(code.data(), size);
        }
        e = {addr, size, std::max(n, 1u)};
        return e.insns;
    }

    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
    {
        auto& self = *static_cast<emulated_frontend*>(user);
        const auto addr = static_cast<std::uint32_t>(address);
        const unsigned n = self.block_insns(addr, size);
        if (self.debug_) {
            if (const auto paid = self.debug_->at_block(addr, size, n)) {
                self.cycles_ += *paid;
                self.insns_ += *paid;
                self.block_addr_ = addr;
                self.block_size_ = size;
                return;
            }
        }
        self.cycles_ += n;
        self.insns_ += n;
        self.block_addr_ = addr;
        self.block_size_ = size;
        if (self.cycles_ >= self.deadline_)
            self.slow(addr, n);
        else if (addr == self.watch_addr_)
            self.revisit(addr, n);
    }

    // The block at addr has not run yet: take an interrupt before it, or stop
    // in front of it; either way it is not charged.
    void slow(std::uint32_t addr, unsigned n)
    {
        cycles_ -= n;
        insns_ -= n;
        try {
            attention_ = false;
            sync();
            check_fpu_gate();
            if (take_interrupt(addr)) {
                update_deadline();
                return;
            }
            if (stop_requested_ || core_now() >= stop_at_) {
                stopping_ = true;
                uc_emu_stop(uc_);
                return;
            }
        } catch (const std::exception& e) {
            fail(std::string(e.what()) + " at PC " + image_.describe(addr));
            return;
        }
        cycles_ += n;
        insns_ += n;
        if (cycles_ >= probe_at_) {
            if (watch_addr_ == no_watch)
                snapshot(addr);
            else
                missed(addr);
        }
        update_deadline();
    }

    // ---- the debugger (emulated/debug_port.cpp)

    void attach_debugger(debug_agent& agent)
    {
        auto host_bytes = [this](std::uint32_t a, std::uint32_t n) { return host(a, n); };
        auto stop = [this] {
            stopping_ = true;
            uc_emu_stop(uc_);
        };
        auto reset = [this] { reset_core(); };
        auto now = [this] { return core_now(); };
        debug_ = std::make_unique<emulated_debug>(agent,
                                                  emulated_core{uc_, board_, chip_, fpu_, host_bytes, stop, reset, now});
    }

    // Between runs of the emulator: the core halts here while the debugger looks.
    bool debugger_turn()
    {
        if (!debug_->halt_due())
            return true;
        sync();
        set_reg(UC_ARM_REG_PC, pc_);
        const bool go_on = debug_->serve(pc_);
        const std::uint32_t pc = reg(UC_ARM_REG_PC);
        if (pc != pc_)
            sleeping_ = false;
        pc_ = pc;
        // Counted idle passes would run past a breakpoint unseen.
        watch_addr_ = no_watch;
        probe_at_ = skip_idle_ && debug_->quiet() ? cycles_ + min_probe_gap : std::numeric_limits<std::uint64_t>::max();
        update_deadline();
        return go_on;
    }

    void reset_core()
    {
        interrupt_controller* ic = board_.interrupts();
        while (!active_.empty()) {
            if (ic != nullptr)
                ic->leave(active_.back());
            active_.pop_back();
        }
        set_reg(UC_ARM_REG_CONTROL, 0);
        for (int id : {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK})
            if (fpu_ || id == UC_ARM_REG_PRIMASK)
                set_reg(id, 0);
        set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr_t);
        set_reg(UC_ARM_REG_APSR_NZCV, 0);
        set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
        set_reg(UC_ARM_REG_SP, image_.initial_sp & ~3u);
        pc_ = image_.reset_vector;
        set_reg(UC_ARM_REG_PC, pc_);
        sleeping_ = false;
        poll_.forget();
        attention_ = true;
        due_ = deadline_ = 0;
    }

    // ---- idle loops

    // The state compared: every core register, then SRAM.
    static constexpr int state_regs[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,        UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7,   UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,       UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,   UC_ARM_REG_LR,      UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL,   UC_ARM_REG_PRIMASK,
        UC_ARM_REG_MSP, UC_ARM_REG_PSP,  UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR,   UC_ARM_REG_D0,
        UC_ARM_REG_D1,  UC_ARM_REG_D2,   UC_ARM_REG_D3,      UC_ARM_REG_D4,      UC_ARM_REG_D5,        UC_ARM_REG_D6,
        UC_ARM_REG_D7,  UC_ARM_REG_D8,   UC_ARM_REG_D9,      UC_ARM_REG_D10,     UC_ARM_REG_D11,       UC_ARM_REG_D12,
        UC_ARM_REG_D13, UC_ARM_REG_D14,  UC_ARM_REG_D15};
    static constexpr int int_state_regs = 22;  // all but the FPU's, for the Cortex-M0
    using reg_state = std::array<std::uint64_t, std::size(state_regs)>;

    reg_state read_state()
    {
        reg_state v{};
        std::array<void*, std::size(state_regs)> out{};
        for (std::size_t i = 0; i < v.size(); ++i)
            out[i] = &v[i];
        uc_reg_read_batch(uc_, const_cast<int*>(state_regs), out.data(), fpu_ ? int(v.size()) : int_state_regs);
        return v;
    }

    void snapshot(std::uint32_t addr)
    {
        watch_addr_ = addr;
        snap_regs_ = read_state();
        snap_ram_ = ram_;
        snap_cycles_ = cycles_;
        snap_insns_ = insns_;
        snap_io_ = io_count_;
        probe_at_ = cycles_ + watch_cycles;
    }

    // The watched state did not come back: watch the block here instead, or
    // after a few misses pause for a while, longer each time.
    void missed(std::uint32_t addr)
    {
        if (++misses_ < max_misses) {
            snapshot(addr);
            return;
        }
        misses_ = 0;
        watch_addr_ = no_watch;
        probe_gap_ = std::min(probe_gap_ * 2, max_probe_gap);
        probe_at_ = cycles_ + probe_gap_;
    }

    // Back at the watched block, before running it.
    void revisit(std::uint32_t addr, unsigned n)
    {
        if (io_count_ != snap_io_ || read_state() != snap_regs_ || ram_ != snap_ram_) {
            missed(addr);
            update_deadline();
            return;
        }
        misses_ = 0;
        probe_gap_ = min_probe_gap;
        const std::uint64_t pass = cycles_ - snap_cycles_, pass_insns = insns_ - snap_insns_;
        if (pass != 0 && due_ > cycles_ && due_ != std::numeric_limits<std::uint64_t>::max()) {
            // Every block of the passes counted starts before the next event.
            const std::uint64_t k = (due_ - cycles_) / pass;
            cycles_ += k * pass;
            insns_ += k * pass_insns;
        }
        snap_cycles_ = cycles_;
        snap_insns_ = insns_;
        probe_at_ = cycles_ + watch_cycles;
        update_deadline();
        if (cycles_ >= deadline_)
            slow(addr, n);
    }

    // ---- the FPU gate

    // Unicorn's FPU is always on; the chip's is off until CPACR opens CP10
    // and CP11. The first FPU instruction sets CONTROL.FPCA, so the block
    // hook's slow path finds one that ran with the gate closed.
    void check_fpu_gate()
    {
        if (!fpu_ || !(reg(UC_ARM_REG_CONTROL) & control_fpca))
            return;
        const std::uint32_t cpacr = board_.bus().read(cpacr_addr, 4);
        const unsigned cp10 = (cpacr >> 20) & 3, cp11 = (cpacr >> 22) & 3;
        if (cp10 == 0 || cp10 == 2 || cp11 == 0 || cp11 == 2)
            throw run_error("FPU instruction with CP10 and CP11 closed in CPACR (" + hex(cpacr) +
                            "), a UsageFault on the board; seen");
    }

    // ---- exceptions

    bool masked() { return (reg(UC_ARM_REG_PRIMASK) & 1) || (fpu_ && (reg(UC_ARM_REG_FAULTMASK) & 1)); }

    bool take_interrupt(std::uint32_t return_addr)
    {
        masked_pending_ = false;
        interrupt_controller* ic = board_.interrupts();
        if (ic == nullptr)
            return false;
        const bool primask = masked();
        const auto exc = ic->next_exception(primask);
        if (!exc) {
            // Pending but masked: watch every block for the unmask.
            masked_pending_ = primask && ic->next_exception(false).has_value();
            return false;
        }
        enter_exception(*exc, return_addr);
        return true;
    }

    std::uint32_t vector_table()
    {
        if (!fpu_)
            return 0;  // the Cortex-M0 has no VTOR: the table is at address 0
        return board_.bus().read(vtor_addr, 4);
    }

    void enter_exception(unsigned exc, std::uint32_t return_addr)
    {
        const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
        const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
        const bool from_thread = (xpsr & 0x1FF) == 0;
        const bool on_psp = from_thread && (control & control_spsel);
        const bool fp = fpu_ && (control & control_fpca);
        const std::uint32_t sp = reg(UC_ARM_REG_SP);
        const std::uint32_t frame_size = fp ? 0x68 : 0x20;
        // 8-byte aligned frame (CCR.STKALIGN); xPSR bit 9 records the realignment.
        const std::uint32_t frame = (sp - frame_size) & ~7u;
        const std::uint32_t realigned = ((sp - frame_size) & 4) ? xpsr_spalign : 0;

        const std::uint32_t table = vector_table();
        const std::uint8_t* vp = host(table + 4 * exc, 4);
        const std::uint32_t vector = vp ? load32(vp) : 0;
        const std::uint32_t target = vector & ~1u;
        if (vp == nullptr || (vector & 1) == 0 || host(target, 2) == nullptr)
            throw run_error("exception " + std::to_string(exc) + ": vector " + hex(vector) + " at " +
                            hex(table + 4 * exc) + " is not a Thumb address in memory");

        std::uint8_t* out = ram_at(frame, frame_size);
        if (out == nullptr)
            throw run_error("exception " + std::to_string(exc) + ": the stack frame at " + hex(frame) +
                            " lies outside SRAM (SP " + hex(sp) + ")");
        static constexpr int saved[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (int i = 0; i < 6; ++i)
            store32(out + 4 * i, reg(saved[i]));
        store32(out + 24, return_addr & ~1u);
        store32(out + 28, (xpsr & ~xpsr_spalign) | realigned);
        if (fp) {
            for (int d = 0; d < 8; ++d) {
                std::uint64_t v = 0;
                uc_reg_read(uc_, UC_ARM_REG_D0 + d, &v);
                store32(out + 32 + 8 * d, static_cast<std::uint32_t>(v));
                store32(out + 36 + 8 * d, static_cast<std::uint32_t>(v >> 32));
            }
            store32(out + 96, reg(UC_ARM_REG_FPSCR));
            store32(out + 100, 0);
        }

        if (on_psp) {
            set_reg(UC_ARM_REG_PSP, frame);
            set_reg(UC_ARM_REG_CONTROL, control & ~control_spsel);  // thread mode: now on MSP
        } else {
            set_reg(UC_ARM_REG_SP, frame);
        }
        set_reg(UC_ARM_REG_XPSR_NZCVQG, (xpsr & xpsr_apsr) | xpsr_t | exc);
        // Writing IPSR leaves Unicorn's cached handler-mode flag stale; an
        // APSR write refreshes it, so that a branch to EXC_RETURN is seen.
        set_reg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
        if (fp)
            set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~control_fpca);
        set_reg(UC_ARM_REG_LR,
                0xFFFFFFE1u | (fp ? 0 : 0x10u) | (from_thread ? 0x8u : 0) | (on_psp ? 0x4u : 0));
        set_reg(UC_ARM_REG_PC, vector);

        board_.interrupts()->enter(exc);
        active_.push_back(exc);
        ++io_count_;
        cycles_ += exception_cycles_;
        poll_.forget();
    }

    void exception_return(std::uint32_t exc_return)
    {
        const std::uint32_t ipsr = reg(UC_ARM_REG_IPSR) & 0x1FF;
        const bool to_thread = exc_return & 0x8;
        const bool to_psp = exc_return & 0x4;
        const bool fp = !(exc_return & 0x10);
        const unsigned low = exc_return & 0xF;
        if ((exc_return & 0xFFFFFFE0u) != 0xFFFFFFE0u || !(low == 1 || low == 9 || low == 0xD) || (fp && !fpu_) ||
            (to_psp && !to_thread))
            throw run_error("exception return with the invalid EXC_RETURN " + hex(exc_return));
        if (active_.empty() || active_.back() != ipsr)
            throw run_error("exception return from exception " + std::to_string(ipsr) +
                            ", which the core did not enter");

        const std::uint32_t sp = to_psp ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
        const std::uint32_t frame_size = fp ? 0x68 : 0x20;
        const std::uint8_t* in = ram_at(sp, frame_size);
        if (in == nullptr)
            throw run_error("exception return: the stack frame at " + hex(sp) + " lies outside SRAM");
        const std::uint32_t xpsr = load32(in + 28);
        const std::uint32_t ret_pc = load32(in + 24);
        const unsigned to_exc = xpsr & 0x1FF;
        if ((to_exc == 0) != to_thread)
            throw run_error("exception return: EXC_RETURN " + hex(exc_return) + " does not match the stacked IPSR " +
                            std::to_string(to_exc));
        if (!(xpsr & xpsr_t))
            throw run_error("exception return to " + hex(ret_pc) + " with the stacked Thumb bit clear");

        static constexpr int saved[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                        UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (int i = 0; i < 6; ++i)
            set_reg(saved[i], load32(in + 4 * i));
        if (fp) {
            for (int d = 0; d < 8; ++d) {
                const std::uint64_t v = load32(in + 32 + 8 * d) | (std::uint64_t(load32(in + 36 + 8 * d)) << 32);
                uc_reg_write(uc_, UC_ARM_REG_D0 + d, &v);
            }
            set_reg(UC_ARM_REG_FPSCR, load32(in + 96));
        }
        const std::uint32_t new_sp = sp + frame_size + ((xpsr & xpsr_spalign) ? 4 : 0);

        set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr & ~xpsr_spalign);
        set_reg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));  // refresh the mode flags
        std::uint32_t control = reg(UC_ARM_REG_CONTROL) & ~control_fpca;
        if (fp)
            control |= control_fpca;
        if (to_psp) {
            set_reg(UC_ARM_REG_CONTROL, control | control_spsel);  // back in thread mode: SP is PSP
            set_reg(UC_ARM_REG_SP, new_sp);
        } else {
            set_reg(UC_ARM_REG_CONTROL, control);
            set_reg(UC_ARM_REG_SP, new_sp);
        }
        set_reg(UC_ARM_REG_PC, ret_pc | 1u);

        active_.pop_back();
        board_.interrupts()->leave(ipsr);
        ++io_count_;
        cycles_ += exception_cycles_;
        poll_.forget();
        // Something may be pending behind this handler (tail-chaining).
        attention_ = true;
        due_ = deadline_ = 0;
    }

    static void on_intr(uc_engine*, std::uint32_t intno, void* user)
    {
        static_cast<emulated_frontend*>(user)->interrupt(intno);
    }

    void interrupt(std::uint32_t intno)
    {
        const std::uint32_t pc = reg(UC_ARM_REG_PC);
        try {
            // Without the refreshed mode flags the branch shows as a prefetch abort at 0xFFFFFFF8.
            if ((intno == excp_exception_exit || intno == excp_prefetch_abort) && pc >= 0xFFFFFF00u &&
                !active_.empty()) {
                exception_return(pc | 1u);
                return;
            }
            switch (intno) {
            case excp_swi: fail("svc at PC " + image_.describe(pc - 2) + ": the board models no SVCall"); return;
            case excp_bkpt:
                fail("bkpt at PC " + image_.describe(pc) + " with no debugger attached (a HardFault on the board)");
                return;
            case excp_prefetch_abort: fail("instruction fetch fault at " + hex(pc)); return;
            default:
                fail("CPU exception " + std::to_string(intno) + " at PC " + image_.describe(pc));
                return;
            }
        } catch (const std::exception& e) {
            fail(std::string(e.what()) + " at PC " + image_.describe(block_addr_));
        }
    }

    // ---- peripherals

    static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
    {
        auto* r = static_cast<mmio_region*>(user);
        return r->self->read(r->base + static_cast<std::uint32_t>(offset), size);
    }
    static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
    {
        auto* r = static_cast<mmio_region*>(user);
        r->self->write(r->base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
    }

    std::uint32_t read(std::uint32_t addr, unsigned size)
    {
        if (!failure_.empty())
            return 0;
        ++io_count_;
        try {
            sync();
            std::optional<time_ps> skip_to;
            const std::uint32_t value = poll_.read(board_, addr, size, core_now(), stop_at_, skip_to);
            if (skip_to) {
                set_core_time(*skip_to);
                sync();
            }
            update_deadline();
            return value;
        } catch (const std::exception& e) {
            fail_access(e.what(), addr);
            return 0;
        }
    }

    void write(std::uint32_t addr, std::uint32_t value, unsigned size)
    {
        if (!failure_.empty())
            return;
        ++io_count_;
        try {
            sync();
            poll_.forget();
            board_.bus().write(addr, value, size);
            update_deadline();
        } catch (const std::exception& e) {
            fail_access(e.what(), addr);
        }
    }

    // ---- faults

    // The run is over: record why and leave the emulator. (Stopping from an
    // MMIO callback re-executes the instruction on resume, but there is none.)
    void fail(const std::string& why)
    {
        if (failure_.empty())
            failure_ = why;
        stopping_ = true;
        uc_emu_stop(uc_);
    }

    void fail_access(const std::string& why, std::uint32_t addr)
    {
        fail(why + " at PC " + pc_of_access(addr));
    }

    // Unicorn reports the start of the block; find the load or store in it
    // that reaches addr, with the registers as the fault left them.
    std::string pc_of_access(std::uint32_t addr)
    {
        std::array<std::uint32_t, 16> r{};
        for (int i = 0; i <= 12; ++i)
            r[i] = reg(UC_ARM_REG_R0 + i);
        r[13] = reg(UC_ARM_REG_SP);
        r[14] = reg(UC_ARM_REG_LR);
        for (std::uint32_t pc = block_addr_; pc < block_addr_ + block_size_;) {
            const std::uint16_t hw1 = code16(pc);
            const bool wide = thumb::is_wide(hw1);
            const std::uint16_t hw2 = wide ? code16(pc + 2) : 0;
            if (auto range = thumb::access_of(hw1, hw2, pc, r); range && range->contains(addr))
                return image_.describe(pc);
            pc += wide ? 4 : 2;
        }
        return image_.describe(block_addr_) + " (the block holding the access)";
    }

    static bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
    {
        auto& self = *static_cast<emulated_frontend*>(user);
        const auto addr = static_cast<std::uint32_t>(address);
        const std::string n = std::to_string(size * 8) + "-bit ";
        const bool in_flash = addr - self.chip_.flash_base < self.chip_.flash_size || addr < self.chip_.flash_size;
        std::string why;
        switch (type) {
        case UC_MEM_READ_UNMAPPED: why = n + "read of unmapped address " + hex(addr); break;
        case UC_MEM_WRITE_UNMAPPED: why = n + "write to unmapped address " + hex(addr); break;
        case UC_MEM_WRITE_PROT:
            why = n + "write to " + (in_flash ? "flash at " : "read-only memory at ") + hex(addr);
            break;
        case UC_MEM_FETCH_UNMAPPED:
        case UC_MEM_FETCH_PROT:
            if (self.failure_.empty())
                self.failure_ = "instruction fetch from " + hex(addr) + ", where nothing executes (LR " +
                                hex(self.reg(UC_ARM_REG_LR)) + ")";
            return false;
        default: why = n + "access fault at " + hex(addr); break;
        }
        if (self.failure_.empty())
            self.failure_ = why + " at PC " + self.pc_of_access(addr);
        return false;
    }

    std::string describe_error(uc_err err)
    {
        switch (err) {
        case UC_ERR_INSN_INVALID: {
            const std::uint16_t hw1 = code16(pc_);
            char enc[24];
            if (thumb::is_wide(hw1))
                std::snprintf(enc, sizeof enc, "0x%04x 0x%04x", hw1, code16(pc_ + 2));
            else
                std::snprintf(enc, sizeof enc, "0x%04x", hw1);
            return std::string("undefined instruction ") + enc + " at PC " + image_.describe(pc_);
        }
        case UC_ERR_READ_UNALIGNED:
        case UC_ERR_WRITE_UNALIGNED:
            return "unaligned access at PC " + image_.describe(block_addr_) + " (the block holding the access)";
        case UC_ERR_EXCEPTION:
            return "invalid state (a branch to an address with bit 0 clear?) at PC " + image_.describe(pc_);
        default: return std::string("emulated core fault at PC ") + image_.describe(pc_) + ": " + uc_strerror(err);
        }
    }

    // ---- sleep

    bool sleeps_at(std::uint32_t pc)
    {
        const std::uint16_t before = code16(pc - 2);
        return before == 0xBF30 || (code16(pc - 4) == 0xF3AF && before == 0x8003);  // WFI
    }

    // WFI: nothing runs until an exception is pending, masked or not.
    void sleep()
    {
        ++io_count_;
        try {
            sync();
            interrupt_controller* ic = board_.interrupts();
            if (ic != nullptr && ic->next_exception(false)) {
                sleeping_ = false;
                return;
            }
            const time_ps target = std::min(board_.sched().next_time(), stop_at_);
            if (target == never)
                throw run_error("the core sleeps (WFI at PC " + image_.describe(pc_ - 2) +
                                ") with nothing left to wake it");
            set_core_time(std::max(target, core_now()));
            sync();
        } catch (const std::exception& e) {
            if (failure_.empty())
                failure_ = e.what();
            throw run_error(failure_);
        }
    }

    struct block_entry {
        std::uint32_t addr = 1;  // odd: matches no Thumb block
        std::uint32_t size = 0;
        unsigned insns = 0;
    };

    board& board_;
    const chip_info& chip_;
    elf_image image_;
    std::vector<std::uint8_t> ram_;
    struct engine {
        uc_engine* p = nullptr;
        engine() = default;
        engine(const engine&) = delete;
        engine& operator=(const engine&) = delete;
        ~engine()
        {
            if (p != nullptr)
                uc_close(p);
        }
        operator uc_engine*() const { return p; }
    } uc_;
    int model_ = 0;
    bool fpu_ = false;
    std::uint64_t exception_cycles_ = 12;
    std::array<mmio_region, 2> regions_{};
    std::array<block_entry, 4096> blocks_{};

    // Time: core cycles at the current HCLK since an epoch.
    std::uint64_t cycles_ = 0, insns_ = 0;
    std::uint64_t due_ = 0;       // the next event or the end of the run, in cycles
    std::uint64_t deadline_ = 0;  // the block hook's slow path runs when cycles_ reaches it
    std::uint64_t epoch_cycles_ = 0;
    time_ps epoch_ps_ = 0;
    std::uint64_t hclk_ = 8'000'000;
    time_ps stop_at_ = 0;

    std::uint32_t pc_ = 0;
    std::uint32_t block_addr_ = 0, block_size_ = 0;
    bool stop_requested_ = false, stopping_ = false, attention_ = true, masked_pending_ = false;
    bool sleeping_ = false;
    std::vector<unsigned> active_;
    poll_watch poll_;
    std::string failure_;

    // Idle loops: the state at the watched block when last seen.
    static constexpr std::uint32_t no_watch = 1;  // odd: no Thumb block starts there
    static constexpr std::uint64_t min_probe_gap = 1000, max_probe_gap = 1u << 20, watch_cycles = 20000;
    static constexpr unsigned max_misses = 4;
    std::uint32_t watch_addr_ = no_watch;
    std::uint64_t io_count_ = 0, snap_io_ = 0;
    std::uint64_t snap_cycles_ = 0, snap_insns_ = 0;
    std::uint64_t probe_at_ = 0, probe_gap_ = min_probe_gap;
    unsigned misses_ = 0;
    reg_state snap_regs_{};
    std::vector<std::uint8_t> snap_ram_;
    bool skip_idle_ = true;

    std::unique_ptr<emulated_debug> debug_;
};

}  // namespace

std::unique_ptr<cpu_frontend> make_emulated(board& b, elf_image image, emulated_options options)
{
    return std::make_unique<emulated_frontend>(b, std::move(image), options);
}

std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path, emulated_options options)
{
    const chip_info* chip = find_chip(b.chip());
    if (chip == nullptr)
        throw image_error(elf_path + ": no chip " + b.chip() + " to run it on");
    return make_emulated(b, load_elf(elf_path, *chip), options);
}

std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path)
{
    return make_emulated(b, elf_path, emulated_options{});
}

}  // namespace vboard
