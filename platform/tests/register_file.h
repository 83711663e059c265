// A register file standing in for the bus of the host-built kit: registers
// read back what was written unless a test gives one hardware behaviour of
// its own, and every access is logged with its size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct bus_access {
    bool bWrite;
    uint32_t wAddr;
    uint32_t wValue;
    bool operator==(const bus_access& o) const { return bWrite == o.bWrite && wAddr == o.wAddr && wValue == o.wValue; }
};

struct register_file {
    std::map<uint32_t, uint32_t> regs;
    std::vector<bus_access> log;
    std::map<uint32_t, std::function<uint32_t(uint32_t)>> behaviour;
    // The access size each address takes on the chip; checked on every access
    std::function<unsigned(uint32_t)> size_of = [](uint32_t) { return 4u; };
    // PRIMASK as __disable_irq and __enable_irq leave it
    bool bMasked = false;
    std::vector<bool> masks;  // every change, in order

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
    // Position in the log of the first write to wAddr with all of wBits set
    // (or of any write, for 0); log size when there is none
    size_t first_write(uint32_t wAddr, uint32_t wBits = 0) const
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].bWrite && log[i].wAddr == wAddr && (log[i].wValue & wBits) == wBits)
                return i;
        return log.size();
    }
};

// The file the bus calls go to; a test points it at its own
extern register_file* g_ptFile;

inline uint32_t addr(const volatile void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// RCC of the STM32F0 and F3 as the hardware shows it (CR at 0x40021000, CFGR
// at 0x40021004): each ready flag follows its enable, HSERDY only with an
// external clock present, and SWS follows SW.
inline void give_rcc_hardware(register_file& f, bool bHse)
{
    constexpr uint32_t c_wHsion = 1u << 0, c_wHsirdy = 1u << 1, c_wHseon = 1u << 16, c_wHserdy = 1u << 17,
                       c_wPllon = 1u << 24, c_wPllrdy = 1u << 25;
    f.behaviour[0x40021000] = [=](uint32_t v) {
        v &= ~(c_wHsirdy | c_wHserdy | c_wPllrdy);
        if (v & c_wHsion)
            v |= c_wHsirdy;
        if ((v & c_wHseon) && bHse)
            v |= c_wHserdy;
        if (v & c_wPllon)
            v |= c_wPllrdy;
        return v;
    };
    f.behaviour[0x40021004] = [](uint32_t v) { return (v & ~0xCu) | ((v & 0x3u) << 2); };
}
