// Unicorn glue: the engine, its memory map, the MMIO callbacks to the bus,
// and the faults it reports, told as the board would.
#include "emulated/frontend.h"
#include "emulated/thumb.h"

#include <cstdio>

namespace vboard {

using namespace emu;

void emulated_frontend::check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw image_error(std::string("emulated core: ") + what + ": " + uc_strerror(err));
}

void emulated_frontend::open_core()
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_.p), "cannot open Unicorn");
    // Before anything else: the M-profile registers exist only for the chosen model.
    check(uc_ctl_set_cpu_model(uc_, model_), "cannot select the Cortex-M model");

    const std::uint32_t rx = UC_PROT_READ | UC_PROT_EXEC;
    check(uc_mem_map_ptr(uc_, chip_.memory.flash_base, chip_.memory.flash_size, rx, image_.flash.data()), "cannot map flash");
    // Booting from flash, the chip also shows flash at address 0.
    check(uc_mem_map_ptr(uc_, 0, chip_.memory.flash_size, rx, image_.flash.data()), "cannot map the boot alias");
    map_ram();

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

void emulated_frontend::map_ram()
{
    const std::uint32_t sram = chip_.memory.sram_base, sram_size = chip_.memory.sram_size;
    std::uint32_t page = 1024;
    uc_ctl_get_page_size(uc_, &page);
    std::vector<bool> ours(sram_size / page + 1, image_.ram.empty());
    for (const auto& seg : image_.ram) {
        for (std::uint32_t p = (seg.addr - sram) / page; p <= (seg.addr - sram + seg.size - 1) / page; ++p)
            ours[p] = true;
        if (image_.initial_sp - 4 - seg.addr < seg.size)
            stack_ = {seg.addr - sram, seg.size};
    }
    for (std::uint32_t p = 0; p * page < sram_size;) {
        std::uint32_t q = p;
        while (q * page < sram_size && ours[q] == ours[p])
            ++q;
        const std::uint32_t at = p * page, size = std::min(q * page, sram_size) - at;
        if (ours[p]) {
            check(uc_mem_map_ptr(uc_, sram + at, size, UC_PROT_ALL, ram_.data() + at), "cannot map SRAM");
            compared_.push_back({at, size});
        } else {
            mmio_region& r = spare_regions_.emplace_back(mmio_region{this, at});
            check(uc_mmio_map(uc_, sram + at, size, &spare_ram_read, &r, &spare_ram_write, &r), "cannot map SRAM");
        }
        p = q;
    }
}

std::uint64_t emulated_frontend::spare_ram_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    auto* r = static_cast<mmio_region*>(user);
    std::uint64_t v = 0;
    std::memcpy(&v, r->self->ram_.data() + r->base + offset, std::min<unsigned>(size, 8));
    return v;
}

// What the idle-loop check does not compare may change only here: a store counts as an access.
void emulated_frontend::spare_ram_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    auto* r = static_cast<mmio_region*>(user);
    std::memcpy(r->self->ram_.data() + r->base + offset, &value, std::min<unsigned>(size, 8));
    ++r->self->io_count_;
}

unsigned emulated_frontend::count_block(std::uint64_t key)
{
    const auto addr = static_cast<std::uint32_t>(key), size = static_cast<std::uint32_t>(key >> 32);
    unsigned n = 0;
    if (const std::uint8_t* p = host(addr, size)) {
        n = thumb::count(p, size);
    } else {
        std::vector<std::uint8_t> code(size);
        if (uc_mem_read(uc_, addr, code.data(), size) == UC_ERR_OK)
            n = thumb::count(code.data(), size);
    }
    const unsigned insns = std::max(n, 1u);
    // With a debugger every block goes the slow way (account_new), so the
    // fast path carries no test for it.
    if (!debug_)
        blocks_[(addr >> 1) & (blocks_.size() - 1)] = {key, insns};
    if (check_block(addr, size))
        deadline_ = 0;  // the slow path stops in front of the block
    return insns;
}

void emulated_frontend::account_new(std::uint32_t addr, std::uint64_t key)
{
    const unsigned n = count_block(key);
    if (debug_) {
        if (const auto paid = debug_->at_block(addr, static_cast<std::uint32_t>(key >> 32), n)) {
            // halted inside the block: what ran of it is paid, the rest is not
            cycles_ += *paid;
            block_key_ = key;
            return;
        }
    }
    account(addr, key, n);
}

// Every block passes here: kept to a table look-up, an add and two
// compares, with no call on the way (a block seen first goes aside).
void emulated_frontend::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
{
    auto& self = *static_cast<emulated_frontend*>(user);
    const auto addr = static_cast<std::uint32_t>(address);
    const std::uint64_t key = block_key(addr, size);
    const block_entry& e = self.blocks_[(addr >> 1) & (self.blocks_.size() - 1)];
    if (e.key != key) [[unlikely]]
        return self.account_new(addr, key);
    self.account(addr, key, e.insns);
}

std::uint64_t emulated_frontend::mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    auto* r = static_cast<mmio_region*>(user);
    return r->self->read(r->base + static_cast<std::uint32_t>(offset), size);
}

void emulated_frontend::mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    auto* r = static_cast<mmio_region*>(user);
    r->self->write(r->base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size);
}

std::uint32_t emulated_frontend::read(std::uint32_t addr, unsigned size)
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

void emulated_frontend::write(std::uint32_t addr, std::uint32_t value, unsigned size)
{
    if (!failure_.empty())
        return;
    ++io_count_;
    try {
        sync();
        poll_.forget();
        board_.bus().write(addr, value, size);
        if (addr - ccr_addr < 4)
            ccr_written();
        update_deadline();
    } catch (const std::exception& e) {
        fail_access(e.what(), addr);
    }
}

void emulated_frontend::fail(const std::string& why)
{
    if (failure_.empty())
        failure_ = why;
    stopping_ = true;
    uc_emu_stop(uc_);
}

void emulated_frontend::fail_access(const std::string& why, std::uint32_t addr)
{
    fail(why + " at PC " + pc_of_access(addr));
}

std::string emulated_frontend::pc_of_access(std::uint32_t addr)
{
    std::array<std::uint32_t, 16> r{};
    for (int i = 0; i <= 12; ++i)
        r[i] = reg(UC_ARM_REG_R0 + i);
    r[13] = reg(UC_ARM_REG_SP);
    r[14] = reg(UC_ARM_REG_LR);
    for (std::uint32_t pc = block_addr(); pc < block_addr() + block_size();) {
        const std::uint16_t hw1 = code16(pc);
        const bool wide = thumb::is_wide(hw1);
        const std::uint16_t hw2 = wide ? code16(pc + 2) : 0;
        if (auto range = thumb::access_of(hw1, hw2, pc, r); range && range->contains(addr))
            return image_.describe(pc);
        pc += wide ? 4 : 2;
    }
    return image_.describe(block_addr()) + " (the block holding the access)";
}

bool emulated_frontend::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    auto& self = *static_cast<emulated_frontend*>(user);
    const auto addr = static_cast<std::uint32_t>(address);
    const std::string n = std::to_string(size * 8) + "-bit ";
    const bool in_flash = addr - self.chip_.memory.flash_base < self.chip_.memory.flash_size || addr < self.chip_.memory.flash_size;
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

std::string emulated_frontend::describe_error(uc_err err)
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
        return "unaligned access at PC " + image_.describe(block_addr()) + " (the block holding the access)";
    case UC_ERR_EXCEPTION:
        return "invalid state (a branch to an address with bit 0 clear?) at PC " + image_.describe(pc_);
    default: return std::string("emulated core fault at PC ") + image_.describe(pc_) + ": " + uc_strerror(err);
    }
}

}  // namespace vboard
