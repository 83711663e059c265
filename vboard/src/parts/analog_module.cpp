#include "parts/analog_module.h"

#include "parts/control_types.h"

namespace vboard {

analog_module::analog_module(board& b, std::string analog_pin, std::string digital_pin)
    : part("analog"), board_(b), analog_(b.pin_at(analog_pin)), digital_pin_(b.pin_at(digital_pin))
{
    table().add("voltage", "the analog output", volts_type{0.0, supply_volts}, [this] { return volts_; },
                [this](double v) { set_voltage(v); });
    table().add("digital", "the digital output (push-pull)", level_type{}, [this] { return digital_; },
                [this](bool high) { set_digital(high); });
    set_voltage(default_volts);
    set_digital(true);
}

std::vector<wire> analog_module::wiring() const
{
    return {{"analog", analog_.name()}, {"digital", digital_pin_.name()}};
}

void analog_module::set_voltage(double volts)
{
    volts_ = volts;
    analog_.set_voltage(volts);
}

void analog_module::set_digital(bool high)
{
    digital_ = high;
    digital_pin_.drive_external(std::string(name()), high ? drive::high : drive::low);
}

}  // namespace vboard
