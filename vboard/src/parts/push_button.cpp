#include "parts/push_button.h"

#include "parts/control_types.h"

namespace vboard {

push_button::push_button(board& b, std::string key_pin)
    : part("button"), line_(b.pin_at(key_pin)), who_(name()), chatter_(b, who_),
      switch_(b, chatter_, who_, [this](bool closed) { line_.drive_external(who_, closed ? drive::low : drive::none); })
{
    table().add_action("gesture", "what a hand does to the button; gestures queue behind the ones still running",
                       gesture_type{}, [this](const gesture& g) { switch_.gesture(g); });
    table().add("bounce", "chatter of the contact at each change",
                duration_type{contact_chatter::bounce_floor, contact_chatter::max_bounce, true},
                [this] { return switch_.bounce(); }, [this](time_ps t) { switch_.set_bounce(t); });
    table().add("seed", "seed of the chatter pattern", whole_type<std::uint64_t>{},
                [this] { return chatter_.seed(); }, [this](std::uint64_t v) { chatter_.set_seed(v); });
    line_.drive_external(who_, drive::none);
}

}  // namespace vboard
