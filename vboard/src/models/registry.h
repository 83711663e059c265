// Models by name: the chip builder hands each block of a chip description to
// the model its `model` field names.
#pragma once

#include "models/clock_control.h"
#include "vboard/board.h"
#include "vboard/chips.h"

#include <string_view>

namespace vboard {

// What a model's factory gets: the board, the chip and its own block.
struct model_context {
    board& b;
    const chip_description& chip;
    const block_description& block;

    // The block of this chip that controls the clocks (built before the blocks it gates).
    clock_control& rcc() const;
    // The enable bit the description gives this block.
    clock_gate gate() const;
    // An earlier block of this chip, by name.
    template <typename T>
    T& other(std::string_view name) const
    {
        return b.block<T>(name);
    }
};

// Builds the model of ctx.block, owned by the board; returns what goes on the bus.
// Throws std::logic_error for an unknown model name.
peripheral& make_model(const model_context& ctx);

// Every model name the factory knows, for messages and tests.
std::vector<std::string_view> model_names();

}  // namespace vboard
