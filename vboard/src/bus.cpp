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

std::optional<bus::target> bus::try_find(std::uint32_t address)
{
    auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                               [](std::uint32_t a, const region& r) { return a < r.base; });
    if (it == regions_.begin() || address - std::prev(it)->base >= std::prev(it)->size)
        return std::nullopt;
    --it;
    return target{it->model, address - it->base};
}

bool bus::tolerated(const bus_error& e, std::uint32_t address, const char* outcome)
{
    if (!tolerate_)
        return false;
    if (std::find(told_.begin(), told_.end(), address) == told_.end()) {
        told_.push_back(address);
        tolerate_(std::string(e.what()) + " (" + outcome + ", --unmodelled=warn)");
    }
    return true;
}

std::uint32_t bus::read(std::uint32_t address, unsigned size)
{
    std::uint32_t value = 0;
    try {
        const target t = find(address, size, false);
        value = t.model->read(t.offset, size);
    } catch (const bus_error& e) {
        if (!tolerated(e, address, "read as 0"))
            throw;
    }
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
    try {
        const target t = find(address, size, true);
        t.model->write(t.offset, value, size);
    } catch (const bus_error& e) {
        if (!tolerated(e, address, "ignored"))
            throw;
    }
    if (spy_)
        spy_({address, value, size, true});
}

}  // namespace vboard
