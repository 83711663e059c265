// The bus calls of the host-built kit, into the test's register file.
#include "register_file.h"

#include <gtest/gtest.h>

register_file* g_ptFile = nullptr;

extern "C" uint32_t vb_bus_read(uintptr_t address, unsigned size)
{
    const auto wAddr = static_cast<uint32_t>(address);
    EXPECT_EQ(size, g_ptFile->size_of(wAddr)) << std::hex << "read at 0x" << wAddr;
    uint32_t wValue = g_ptFile->regs[wAddr];
    if (auto it = g_ptFile->behaviour.find(wAddr); it != g_ptFile->behaviour.end())
        wValue = it->second(wValue);
    g_ptFile->log.push_back({false, wAddr, wValue});
    return wValue;
}

extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size)
{
    const auto wAddr = static_cast<uint32_t>(address);
    EXPECT_EQ(size, g_ptFile->size_of(wAddr)) << std::hex << "write at 0x" << wAddr;
    g_ptFile->regs[wAddr] = value;
    g_ptFile->log.push_back({true, wAddr, value});
}

extern "C" void vb_native_set_primask(int masked)
{
    g_ptFile->bMasked = masked != 0;
    g_ptFile->masks.push_back(masked != 0);
}
