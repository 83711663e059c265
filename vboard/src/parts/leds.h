// Four LEDs, each lit while its line is at the active level (high: the LED
// and its resistor to ground). They only look: they draw no current the
// model cares about and never drive the line.
#pragma once

#include "vboard/board.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace vboard {

class leds final : public part {
public:
    static constexpr std::size_t count = 4;

    leds(board& b, const std::vector<std::string>& pins);

    std::string_view name() const override { return "leds"; }
    std::vector<wire> wiring() const override;

    bool lit(std::size_t i) const { return lit_[i]; }
    const std::string& pin_name(std::size_t i) const { return lines_[i]->name(); }
    // Hears every change of an LED: its index (0 for led1) and whether it is now lit.
    void on_change(std::function<void(std::size_t, bool)> fn) { observers_.push_back(std::move(fn)); }

private:
    void update(std::size_t i);

    std::array<pin*, count> lines_{};
    std::array<bool, count> lit_{};
    bool active_high_ = true;
    std::vector<std::function<void(std::size_t, bool)>> observers_;
};

}  // namespace vboard
