// The analog level module: an analog output (a voltage on PA4, which ADC1
// reads as channel 5) and a push-pull digital output on PA10.
#pragma once

#include "vboard/board.h"

#include <string>

namespace vboard {

class analog_module final : public part {
public:
    static constexpr double default_volts = 1.65;  // mid-scale, so a fresh run shows a live reading

    explicit analog_module(board& b, std::string analog_pin = "PA4", std::string digital_pin = "PA10");

    std::string_view name() const override { return "analog"; }
    std::vector<wire> wiring() const override;

    double voltage() const { return volts_; }
    bool digital() const { return digital_; }
    void set_voltage(double volts);
    void set_digital(bool high);

private:
    board& board_;
    pin& analog_;
    pin& digital_pin_;
    double volts_ = default_volts;
    bool digital_ = true;
};

}  // namespace vboard
