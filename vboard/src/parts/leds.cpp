#include "parts/leds.h"

#include "parts/control_types.h"

#include <stdexcept>

namespace vboard {
namespace {

// What an LED shows: read, never set.
struct shown_type {
    std::string_view kind = "shown";
    std::string range() const { return "nothing: it shows on or off, as the board drives it"; }
    bool parse(std::string_view) const { throw std::invalid_argument("cannot be set: an LED shows its line"); }
    std::string show(bool lit) const { return lit ? "on" : "off"; }
};

}  // namespace

leds::leds(board& b, const std::vector<std::string>& pins) : part("leds")
{
    for (std::size_t i = 0; i < count; ++i) {
        lines_[i] = &b.pin_at(pins.at(i));
        lit_[i] = lines_[i]->level() == active_high_;
        lines_[i]->observe([this, i](bool) { update(i); });
    }
    table().add("active", "the line level that lights an LED", level_type{}, [this] { return active_high_; },
                [this](bool high) {
                    active_high_ = high;
                    for (std::size_t i = 0; i < count; ++i)
                        update(i);
                });
    for (std::size_t i = 0; i < count; ++i)
        table().add("led" + std::to_string(i + 1), "on while " + lines_[i]->name() + " is at the active level",
                    shown_type{}, [this, i] { return lit_[i]; }, [](bool) {});
}

std::vector<wire> leds::wiring() const
{
    std::vector<wire> w;
    for (std::size_t i = 0; i < count; ++i)
        w.push_back({"led" + std::to_string(i + 1), lines_[i]->name()});
    return w;
}

void leds::update(std::size_t i)
{
    const bool now = lines_[i]->level() == active_high_;
    if (now == lit_[i])
        return;
    lit_[i] = now;
    for (const auto& fn : observers_)
        fn(i, now);
}

}  // namespace vboard
