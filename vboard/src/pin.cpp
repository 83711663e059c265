#include "vboard/pin.h"

namespace vboard {

void pin::configure(pin_mode mode, std::uint8_t af, bool open_drain, pull p)
{
    mode_ = mode;
    af_ = af;
    open_drain_ = open_drain;
    pull_ = p;
    resolve();
}

void pin::set_output(bool odr)
{
    odr_ = odr;
    if (mode_ == pin_mode::output)
        resolve();
}

void pin::set_af_output(std::uint8_t af, bool level)
{
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << (af & 15));
    af_out_ = level ? (af_out_ | bit) : (af_out_ & ~bit);
    af_driven_ |= bit;
    if (mode_ == pin_mode::alternate && af_ == af)
        resolve();
}

void pin::drive_external(const std::string& who, drive d)
{
    external_[who] = d;
    resolve();
}

void pin::set_voltage(std::optional<double> volts)
{
    const bool changed = volts != volts_;
    volts_ = volts;
    resolve();
    if (changed)
        for (auto& fn : state_observers_)
            fn();
}

drive pin::mcu_drive() const
{
    bool out;
    switch (mode_) {
    case pin_mode::output: out = odr_; break;
    case pin_mode::alternate:
        // an input function (USART RX) leaves the line to the outside
        if (!((af_driven_ >> (af_ & 15)) & 1u))
            return drive::none;
        out = (af_out_ >> (af_ & 15)) & 1u;
        break;
    default: return drive::none;
    }
    if (out)
        return open_drain_ ? drive::none : drive::high;
    return drive::low;
}

std::size_t pin::observe(observer fn)
{
    observers_.push_back(std::move(fn));
    return observers_.size() - 1;
}

void pin::resolve()
{
    bool strong_low = false, strong_high = false, weak_low = false, weak_high = false;
    std::string high_driver, low_driver;
    auto add = [&](drive d, const std::string& who) {
        switch (d) {
        case drive::low: strong_low = true; low_driver = who; break;
        case drive::high: strong_high = true; high_driver = who; break;
        case drive::pull_up: weak_high = true; break;
        case drive::pull_down: weak_low = true; break;
        case drive::none: break;
        }
    };
    add(mcu_drive(), "the chip");
    if (mode_ != pin_mode::analog) {
        if (pull_ == pull::up) weak_high = true;
        if (pull_ == pull::down) weak_low = true;
    }
    for (const auto& [who, d] : external_)
        add(d, who);

    bool level = level_;  // a floating line keeps its charge
    const bool was_fighting = in_contention_;
    const bool was_floating = floating_;
    floating_ = !(strong_low || strong_high || weak_low || weak_high || volts_);
    if (strong_low && strong_high) {
        level = false;  // the low side wins the fight, as on the bench
        if (!in_contention_ && contention_)
            contention_(*this, high_driver + " drives high while " + low_driver + " pulls low");
        in_contention_ = true;
    } else {
        in_contention_ = false;
        if (strong_low) level = false;
        else if (strong_high) level = true;
        else if (weak_low && !weak_high) level = false;
        else if (weak_high && !weak_low) level = true;
        else if (volts_) level = *volts_ > supply_volts / 2;
    }
    const bool level_changed = level != level_;
    if (level_changed) {
        level_ = level;
        for (auto& fn : observers_)
            fn(level_);
    }
    if (in_contention_ != was_fighting) {
        for (auto& fn : contention_observers_)
            fn(in_contention_);
    }
    if (level_changed || in_contention_ != was_fighting || floating_ != was_floating)
        for (auto& fn : state_observers_)
            fn();
}

}  // namespace vboard
