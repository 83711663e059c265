// A register file as the bus of kit calls built for the host: registers read
// back what was written unless a test gives one hardware behaviour, and
// every access is logged. Included by one test source per executable, after
// the device header.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

struct bus_access {
    bool bWrite;
    uint32_t wAddr;
    uint32_t wValue;
    bool operator==(const bus_access& o) const { return bWrite == o.bWrite && wAddr == o.wAddr && wValue == o.wValue; }
};

// Registers read back what was written, unless a test gives a register
// hardware behaviour of its own.
struct register_file {
    std::map<uint32_t, uint32_t> regs;
    std::vector<bus_access> log;
    std::map<uint32_t, std::function<uint32_t(uint32_t)>> behaviour;

    uint32_t& at(uint32_t wAddr) { return regs[wAddr]; }
    std::vector<bus_access> writes_to(uint32_t wAddr) const
    {
        std::vector<bus_access> out;
        for (const bus_access& a : log)
            if (a.bWrite && a.wAddr == wAddr)
                out.push_back(a);
        return out;
    }
    size_t reads_of(uint32_t wAddr) const
    {
        size_t n = 0;
        for (const bus_access& a : log)
            n += (!a.bWrite && a.wAddr == wAddr) ? 1 : 0;
        return n;
    }
};

register_file* g_ptFile = nullptr;

[[maybe_unused]] uint32_t addr(const volatile void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class Kit : public ::testing::Test {
protected:
    void SetUp() override { g_ptFile = &file; }
    void TearDown() override { g_ptFile = nullptr; }
    register_file file;
};

}  // namespace

namespace {

// Words everywhere, but bytes for the NVIC and system handler priorities,
// as the core allows
void check_size(uint32_t wAddr, unsigned size)
{
    const bool bPriority = (wAddr >= 0xE000E400 && wAddr < 0xE000E4F0) || (wAddr >= 0xE000ED18 && wAddr < 0xE000ED24);
    EXPECT_EQ(size, bPriority ? 1u : 4u) << std::hex << "access at 0x" << wAddr;
}

}  // namespace

extern "C" uint32_t vb_bus_read(uintptr_t address, unsigned size)
{
    const auto wAddr = static_cast<uint32_t>(address);
    check_size(wAddr, size);
    uint32_t wValue = g_ptFile->regs[wAddr];
    if (auto it = g_ptFile->behaviour.find(wAddr); it != g_ptFile->behaviour.end())
        wValue = it->second(wValue);
    g_ptFile->log.push_back({false, wAddr, wValue});
    return wValue;
}

extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size)
{
    const auto wAddr = static_cast<uint32_t>(address);
    check_size(wAddr, size);
    g_ptFile->regs[wAddr] = value;
    g_ptFile->log.push_back({true, wAddr, value});
}

extern "C" void vb_native_set_primask(int) {}
