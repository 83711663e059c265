#include "vboard/bus.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

std::string hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::uint32_t peripheral::peek(std::uint32_t offset, unsigned)
{
    throw bus_error(std::string(name()) + " offset " + hex32(offset) + ": the model gives a debugger no view of it");
}

void bus::map(std::uint32_t base, std::uint32_t size, peripheral& p)
{
    for (const auto& r : regions_)
        if (base < r.base + r.size && r.base < base + size)
            throw std::logic_error("bus: " + std::string(p.name()) + " at " + hex32(base) + " overlaps " +
                                   std::string(r.model->name()));
    regions_.push_back({base, size, &p});
    std::sort(regions_.begin(), regions_.end(), [](const region& a, const region& b) { return a.base < b.base; });
    last_ = nullptr;
}

bus::target bus::find(std::uint32_t address, unsigned size, bool write)
{
    if (last_ && address - last_->base < last_->size)
        return {last_->model, address - last_->base};
    auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                               [](std::uint32_t a, const region& r) { return a < r.base; });
    if (it != regions_.begin()) {
        --it;
        if (address - it->base < it->size) {
            last_ = &*it;
            return {it->model, address - it->base};
        }
    }
    throw bus_error(std::string(write ? "write" : "read") + " of " + std::to_string(size * 8) + " bits at " +
                    hex32(address) + ": no peripheral modelled there");
}

std::uint32_t bus::read(std::uint32_t address, unsigned size)
{
    const target t = find(address, size, false);
    const std::uint32_t value = t.model->read(t.offset, size);
    if (spy_)
        spy_({address, value, size, false});
    return value;
}

std::uint32_t bus::peek(std::uint32_t address, unsigned size)
{
    const target t = find(address, size, false);
    return t.model->peek(t.offset, size);
}

void bus::write(std::uint32_t address, std::uint32_t value, unsigned size)
{
    const target t = find(address, size, true);
    t.model->write(t.offset, value, size);
    if (spy_)
        spy_({address, value, size, true});
}

}  // namespace vboard
