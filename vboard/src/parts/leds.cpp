#include "parts/leds.h"

#include "parts/control_types.h"

namespace vboard {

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
        table().add("led" + std::to_string(i + 1), "on while " + lines_[i]->name() + " is at the active level (look only)",
                    flag_type{"on", "off"}, [this, i] { return lit_[i]; }, [](bool) {
                        throw std::invalid_argument("is what the board shows: an LED only looks");
                    });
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
