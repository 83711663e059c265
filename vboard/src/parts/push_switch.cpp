#include "parts/push_switch.h"

#include "parts/control_types.h"

#include <algorithm>

namespace vboard {

std::uint64_t contact_chatter::next_random()
{
    // splitmix64: the same sequence on every host
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

time_ps contact_chatter::random_between(time_ps lo, time_ps hi)
{
    lo = std::max<time_ps>(lo, 1);
    return hi <= lo ? lo : lo + next_random() % (hi - lo + 1);
}

void contact_chatter::change(const std::function<void(bool)>& set, bool closed, time_ps bounce, time_ps window)
{
    set(closed);
    const time_ps span = std::min(bounce, window);
    if (span == 0)
        return;
    const time_ps now = board_.now(), end = now + span;
    time_ps t = now;
    for (;;) {
        t += random_between(span / 16, span / 4);
        if (t >= end)
            break;
        board_.sched().at(t, [set, closed] { set(!closed); }, who_);
        t = std::min(end, t + random_between(span / 32, span / 8));
        board_.sched().at(t, [set, closed] { set(closed); }, who_);
        if (t >= end)
            break;
    }
}

push_switch::push_switch(board& b, contact_chatter& chatter, std::string who, std::function<void(bool)> set)
    : board_(b), chatter_(chatter), who_(std::move(who)), set_(std::move(set))
{
}

void push_switch::gesture(const vboard::gesture& g)
{
    switch (g.action) {
    case gesture::what::press: queue({{0, true}}); break;
    case gesture::what::release: queue({{0, false}}); break;
    case gesture::what::click: queue({{0, true}, {click_press, false}}, click_rest); break;
    case gesture::what::double_click: {
        const time_ps second = click_press + click_rest;
        queue({{0, true}, {click_press, false}, {second, true}, {second + click_press, false}}, click_rest);
        break;
    }
    case gesture::what::hold: queue({{0, true}, {g.hold, false}}); break;
    }
}

void push_switch::queue(const std::vector<std::pair<time_ps, bool>>& changes, time_ps rest)
{
    const time_ps start = std::max(board_.now(), free_);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const time_ps offset = changes[i].first;  // not a structured binding: clang 14 cannot capture one
        const bool closed = changes[i].second;
        const time_ps window = i + 1 < changes.size() ? changes[i + 1].first - offset : std::max(rest, bounce_);
        board_.sched().at(start + offset, [this, closed, window] {
            closed_ = closed;
            chatter_.change(set_, closed, bounce_, window);
        }, who_);
    }
    free_ = start + changes.back().first + std::max(rest, bounce_);
}

}  // namespace vboard
