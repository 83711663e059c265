// The RCC's clock-enable and reset bits as seen by the peripherals they gate.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vboard {

enum class rcc_bus : std::uint8_t { ahb, apb1, apb2 };

// Implemented by an RCC model: is a peripheral clock on, and who to tell
// when software pulses its reset bit.
class clock_control {
public:
    virtual ~clock_control() = default;
    virtual bool clock_enabled(rcc_bus bus, unsigned bit) const = 0;
    virtual void on_peripheral_reset(rcc_bus bus, unsigned bit, std::function<void()> fn) = 0;
};

// One peripheral's enable bit. An access while the clock is off does what
// the silicon does (writes are lost, reads give 0) and says so in one warning
// per episode, since it is nearly always a missing RCC_xxxENR write.
class clock_gate {
public:
    clock_gate(board& b, clock_control& rcc, rcc_bus bus, unsigned bit, std::string block, std::string enable_name)
        : board_(b), rcc_(rcc), bus_(bus), bit_(bit), block_(std::move(block)), enable_name_(std::move(enable_name))
    {
    }

    bool clocked() const { return rcc_.clock_enabled(bus_, bit_); }

    // True when the access may proceed.
    bool admit(bool write, std::uint32_t offset)
    {
        if (clocked()) {
            warned_ = false;
            return true;
        }
        if (!warned_) {
            warned_ = true;
            board_.warn(std::string(write ? "write to " : "read of ") + block_ + " offset " + hex32(offset) +
                        " while its clock (" + enable_name_ + ") is off: " + (write ? "ignored" : "reads 0"));
        }
        return false;
    }

    void on_reset(std::function<void()> fn) { rcc_.on_peripheral_reset(bus_, bit_, std::move(fn)); }

private:
    board& board_;
    clock_control& rcc_;
    rcc_bus bus_;
    unsigned bit_;
    std::string block_, enable_name_;
    bool warned_ = false;
};

}  // namespace vboard
