// A chip as data: its memory, its core, the blocks on its buses with their
// interrupt lines, clocks and enable bits, and which pins reach which block
// signal. Models take every chip fact from here and hold none themselves.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard {

enum class core_arch : std::uint8_t { armv6m, armv7em };

// What the core front-ends, the NVIC and the SCB need to know of the core.
struct core_profile {
    std::string_view name;  // "Cortex-M4F", for messages
    core_arch arch = core_arch::armv7em;
    bool fpu = false;
    bool vtor = false;
    unsigned priority_bits = 4;  // implemented upper bits of each priority byte
    unsigned irq_count = 32;     // interrupt lines the chip wires to the NVIC
    unsigned exception_entry_cycles = 12;
    unsigned exception_return_cycles = 12;
    std::uint32_t cpuid = 0;
};

// The Cortex-M4 with FPU and the Cortex-M0 as ST fits them; irq_count is the chip's.
constexpr core_profile cortex_m4f(unsigned irq_count)
{
    return {"Cortex-M4F", core_arch::armv7em, true, true, 4, irq_count, 12, 12, 0x410FC241};
}
constexpr core_profile cortex_m0(unsigned irq_count)
{
    return {"Cortex-M0", core_arch::armv6m, false, false, 2, irq_count, 16, 16, 0x410CC200};
}

struct memory_map {
    std::uint32_t flash_base, flash_size;
    std::uint32_t sram_base, sram_size;
};

// A peripheral clock enable bit, by the name the reference manual gives it.
// The chip's RCC accepts exactly the enable (and reset) bits its chip lists.
struct gate_description {
    std::string_view name;      // "USART2EN"
    std::string_view reg;       // "APB1ENR"; the matching reset bit sits in the RSTR of that bus
    unsigned bit;
    bool resettable = true;     // has a reset bit beside it
};

// One block at one base address. An empty model marks a block the chip has
// but the board does not model: any access to it stops the run naming it.
struct block_description {
    std::string_view name{};  // "USART2"
    std::string_view model{};  // "stm32_usart_v2"; see models/registry.cpp
    std::uint32_t base = 0, size = 0x400;
    std::vector<unsigned> irqs{};                                          // IRQ lines, in the model's order
    std::vector<std::pair<std::string_view, std::string_view>> clocks{};  // role -> clock name: {"kernel", "PCLK1"}
    std::string_view gate{};                                               // enable bit, from the chip's gates
    std::vector<std::pair<std::string_view, std::uint32_t>> resets{};     // register -> reset value, where it is the chip's
    std::vector<std::pair<std::string_view, std::uint32_t>> params{};     // model settings: {"calib", 9000}

    std::string_view clock(std::string_view role) const;  // throws std::logic_error if not wired
    std::optional<std::uint32_t> param(std::string_view key) const;
    unsigned irq(std::size_t index = 0) const;            // throws std::logic_error if not wired
};

inline constexpr std::uint8_t af_analog = 0xFF;  // the pin's analog function (ADC and DAC channels)

// (pin, alternate function) -> (block, signal)
struct pin_function {
    std::string_view pin;     // "PA2"
    std::uint8_t af;          // 7, or af_analog
    std::string_view block;   // "USART2"
    std::string_view signal;  // "TX", "IN5"
};

struct chip_description {
    std::string_view name;  // "stm32f302r8"
    core_profile core;
    memory_map memory;
    std::string_view core_clock;  // the clock the core and its SysTick run on: "HCLK"
    std::vector<block_description> blocks;
    std::vector<gate_description> gates;
    std::vector<pin_function> pin_functions;

    const block_description* find_block(std::string_view name) const;
    const gate_description* find_gate(std::string_view name) const;
    // The pins that carry a block's signal, with their function number.
    std::vector<std::pair<std::string_view, std::uint8_t>> pins_of(std::string_view block,
                                                                  std::string_view signal) const;
    bool modelled() const;  // any block has a model
};

// Every chip the board knows, by name.
std::span<const chip_description* const> chips();
// nullptr for an unknown chip name.
const chip_description* find_chip(std::string_view name);

// Puts the models of the board's chip on its bus, in the order of its blocks.
// Throws std::invalid_argument for a chip that has no models yet.
void build_chip(board& b);
// The same from a description of the board's chip that a test has changed.
void build_chip(board& b, const chip_description& chip);

}  // namespace vboard
