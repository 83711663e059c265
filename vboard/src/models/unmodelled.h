// A block the chip has and the board does not model: every access stops the
// run naming it, rather than an address nobody recognises.
#pragma once

#include "vboard/bus.h"

#include <string>

namespace vboard {

class unmodelled_block final : public peripheral {
public:
    unmodelled_block(std::string_view name, std::uint32_t base) : name_(std::string(name) + " (not modelled)"), base_(base) {}

    std::string_view name() const override { return name_; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { refuse(false, offset, size); }
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { refuse(false, offset, size); }
    void write(std::uint32_t offset, std::uint32_t, unsigned size) override { refuse(true, offset, size); }

private:
    [[noreturn]] void refuse(bool write, std::uint32_t offset, unsigned size) const
    {
        throw bus_error(std::string(write ? "write" : "read") + " of " + std::to_string(size * 8) + " bits at " +
                        hex32(base_ + offset) + ": " + name_);
    }

    std::string name_;
    std::uint32_t base_;
};

}  // namespace vboard
