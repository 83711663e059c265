// The RCC's clock-enable and reset bits as seen by the peripherals they gate.
#pragma once

#include "vboard/board.h"
#include "vboard/chips.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vboard {

// Implemented by an RCC model: it publishes the chip's clocks by name on the
// board, and knows the enable and reset bit behind each gate of the chip.
class clock_control {
public:
    using gate_id = unsigned;
    virtual ~clock_control() = default;
    // Throws std::logic_error for a gate this RCC has no register for.
    virtual gate_id find_gate(const gate_description& gate) = 0;
    virtual bool gate_open(gate_id gate) const = 0;
    // Runs when software pulses the gate's reset bit.
    virtual void on_gate_reset(gate_id gate, std::function<void()> fn) = 0;
};

// One peripheral's enable bit. An access while the clock is off does what
// the silicon does (writes are lost, reads give 0) and says so in one warning
// per episode, since it is nearly always a missing RCC_xxxENR write.
class clock_gate {
public:
    clock_gate(board& b, clock_control& rcc, const gate_description& gate, std::string_view block)
        : board_(b), rcc_(rcc), id_(rcc.find_gate(gate)), block_(block),
          enable_name_("RCC_" + std::string(gate.reg) + " " + std::string(gate.name))
    {
    }

    bool clocked() const { return rcc_.gate_open(id_); }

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

    void on_reset(std::function<void()> fn) { rcc_.on_gate_reset(id_, std::move(fn)); }

private:
    board& board_;
    clock_control& rcc_;
    clock_control::gate_id id_;
    std::string block_, enable_name_;
    bool warned_ = false;
};

}  // namespace vboard
