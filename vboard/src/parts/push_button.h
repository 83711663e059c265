// A push button module: one contact to ground, read through the chip's
// pull-up (low while pressed), worked by the same gestures as the encoder's
// switch, with contact chatter at each change.
#pragma once

#include "parts/push_switch.h"
#include "vboard/board.h"

#include <string>

namespace vboard {

class push_button final : public part {
public:
    explicit push_button(board& b, std::string key_pin = "PC13");

    std::string_view name() const override { return "button"; }
    std::vector<wire> wiring() const override { return {{"key", line_.name()}}; }

    push_switch& contact() { return switch_; }

private:
    pin& line_;
    std::string who_;
    contact_chatter chatter_;
    push_switch switch_;
};

}  // namespace vboard
