#include "vboard/chips.h"

#include "models/registry.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vboard {

// One function per chip, each in chips/<name>.cpp.
const chip_description& stm32f302r8();
const chip_description& stm32f030r8();
const chip_description& stm32f401re();

std::string_view block_description::clock(std::string_view role) const
{
    for (const auto& [r, name] : clocks)
        if (r == role)
            return name;
    throw std::logic_error(std::string(name) + " has no " + std::string(role) + " clock wired");
}

std::optional<std::uint32_t> block_description::param(std::string_view key) const
{
    for (const auto& [k, v] : params)
        if (k == key)
            return v;
    return std::nullopt;
}

unsigned block_description::irq(std::size_t index) const
{
    if (index >= irqs.size())
        throw std::logic_error(std::string(name) + " has no interrupt line " + std::to_string(index) + " wired");
    return irqs[index];
}

const block_description* chip_description::find_block(std::string_view block) const
{
    for (const auto& b : blocks)
        if (b.name == block)
            return &b;
    return nullptr;
}

const gate_description* chip_description::find_gate(std::string_view gate) const
{
    for (const auto& g : gates)
        if (g.name == gate)
            return &g;
    return nullptr;
}

std::vector<std::pair<std::string_view, std::uint8_t>> chip_description::pins_of(std::string_view block,
                                                                                std::string_view signal) const
{
    std::vector<std::pair<std::string_view, std::uint8_t>> v;
    for (const auto& f : pin_functions)
        if (f.block == block && f.signal == signal)
            v.emplace_back(f.pin, f.af);
    return v;
}

bool chip_description::modelled() const
{
    for (const auto& b : blocks)
        if (!b.model.empty())
            return true;
    return false;
}

std::span<const chip_description* const> chips()
{
    static const std::array<const chip_description*, 3> all{&stm32f302r8(), &stm32f030r8(), &stm32f401re()};
    return all;
}

const chip_description* find_chip(std::string_view name)
{
    for (const auto* c : chips())
        if (c->name == name)
            return c;
    return nullptr;
}

void build_chip(board& b)
{
    const chip_description* chip = find_chip(b.chip());
    if (chip == nullptr || !chip->modelled())
        throw std::invalid_argument("the virtual board has no models for " + b.chip() + " yet");
    build_chip(b, *chip);
}

void build_chip(board& b, const chip_description& chip)
{
    b.set_core_clock_name(chip.core_clock);
    for (const auto& block : chip.blocks) {
        peripheral& p = make_model(model_context{b, chip, block});
        b.bus().map(block.base, block.size, p);
        b.name_block(block.name, p);
    }
}

}  // namespace vboard
