// A core for the protocol's tests: 64 KiB of memory at 0x20000000, registers
// in an array, and a record of the points gdb set.
#pragma once

#include "vboard/debug.h"

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace vboard::test {

class fake_target final : public debug_target {
public:
    static constexpr std::uint32_t ram = 0x20000000, ram_size = 0x10000;
    explicit fake_target(bool fpu) : fpu_(fpu), mem_(ram_size) {}

    bool has_fpu() const override { return fpu_; }
    bool has_register(core_reg r) const override
    {
        if (r >= core_reg::d0 && r <= core_reg::fpscr)
            return fpu_;
        if (r == core_reg::basepri || r == core_reg::faultmask)
            return fpu_;
        return r < core_reg::count;
    }
    std::uint64_t read_register(core_reg r) override { return regs[static_cast<unsigned>(r)]; }
    void write_register(core_reg r, std::uint64_t v) override { regs[static_cast<unsigned>(r)] = v; }
    bool peek(std::uint32_t addr, std::span<std::uint8_t> out) override
    {
        if (addr - ram >= ram_size || out.size() > ram_size - (addr - ram))
            return false;
        std::memcpy(out.data(), mem_.data() + (addr - ram), out.size());
        return true;
    }
    bool poke(std::uint32_t addr, std::span<const std::uint8_t> in) override
    {
        if (addr - ram >= ram_size || in.size() > ram_size - (addr - ram))
            return false;
        std::memcpy(mem_.data() + (addr - ram), in.data(), in.size());
        return true;
    }
    bool set_breakpoint(std::uint32_t addr, bool hw) override { return points.insert({hw ? 1u : 0u, addr, 0u}).second; }
    bool clear_breakpoint(std::uint32_t addr, bool hw) override { return points.erase({hw ? 1u : 0u, addr, 0u}) == 1; }
    bool set_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind k) override
    {
        return addr - ram < ram_size && points.insert({2u + unsigned(k), addr, len}).second;
    }
    bool clear_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind k) override
    {
        return points.erase({2u + unsigned(k), addr, len}) == 1;
    }
    void reset_core() override { ++resets; }
    time_ps now() const override { return 1'500'000'000; }

    std::array<std::uint64_t, static_cast<unsigned>(core_reg::count)> regs{};
    std::set<std::tuple<unsigned, std::uint32_t, std::uint32_t>> points;
    int resets = 0;

private:
    bool fpu_;
    std::vector<std::uint8_t> mem_;
};

}  // namespace vboard::test
