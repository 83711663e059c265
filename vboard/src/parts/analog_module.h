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
    std::vector<control_info> controls() const override;
    // voltage: volts from 0 to 3.3 (a trailing "V" is allowed); digital: high/low or 1/0.
    void set_control(std::string_view control, std::string_view value) override;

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

// "1.65", "1.65V", "0.5 V" -> volts; throws std::invalid_argument with a reason.
double parse_volts(std::string_view text, double low, double high);
// "high"/"low"/"1"/"0" -> level; throws std::invalid_argument.
bool parse_level(std::string_view text);

}  // namespace vboard
