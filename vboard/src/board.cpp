#include "vboard/board.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

board::board(std::string chip, board_options options) : chip_(std::move(chip)), options_(options) {}

board::~board() = default;

pin& board::pin_at(std::string_view name)
{
    auto it = pins_.find(name);
    if (it == pins_.end()) {
        auto p = std::make_unique<pin>(std::string(name));
        p->on_contention([this](const pin& which, const std::string& who) {
            warn("contention", "contention on " + which.name() + ": " + who);
        });
        it = pins_.emplace(std::string(name), std::move(p)).first;
    }
    return *it->second;
}

pin* board::find_pin(std::string_view name)
{
    auto it = pins_.find(name);
    return it == pins_.end() ? nullptr : it->second.get();
}

std::uint64_t board::clock(std::string_view name) const
{
    auto it = clocks_.find(name);
    return it == clocks_.end() ? 0 : it->second;
}

void board::publish_clocks(const clock_values& values)
{
    std::vector<std::string_view> changed;
    for (const auto& [name, hz] : values) {
        auto it = clocks_.find(name);
        if (it == clocks_.end())
            it = clocks_.emplace(std::string(name), 0).first;
        if (it->second != hz) {
            it->second = hz;
            changed.push_back(it->first);
        }
    }
    if (changed.empty())
        return;
    auto was_changed = [&](std::string_view n) { return std::find(changed.begin(), changed.end(), n) != changed.end(); };
    for (auto& s : clock_subscriptions_)
        if (was_changed(s.clock))
            s.fn(clock(s.clock));
    if (core_clock_ && was_changed(core_clock_name_))
        core_clock_(core_clock());
}

void board::on_clock(std::string_view name, std::function<void(std::uint64_t)> fn)
{
    clock_subscriptions_.push_back({std::string(name), std::move(fn)});
}

peripheral* board::find_block(std::string_view name) const
{
    auto it = blocks_.find(name);
    return it == blocks_.end() ? nullptr : it->second;
}

void board::set_irq(unsigned irq, bool level)
{
    if (irq >= irq_lines_.size())
        irq_lines_.resize(irq + 1, false);
    if (irq_lines_[irq] == level)
        return;
    irq_lines_[irq] = level;
    if (ic_)
        ic_->irq_line_changed(irq, level);
    if (level)
        request_attention();
}

void board::request_attention()
{
    if (attention_)
        attention_();
}

part* board::find_part(std::string_view name)
{
    for (auto& p : parts_)
        if (p->name() == name)
            return p.get();
    return nullptr;
}

void board::warn(std::string_view kind, const std::string& message)
{
    if (warning_)
        warning_(now(), kind, message);
    else
        std::fprintf(stderr, "vboard: %s: %s\n", format_time(now()).c_str(), message.c_str());
}

void board::console_receive(std::uint8_t byte)
{
    console_.push(static_cast<char>(byte));
    for (auto& fn : console_observers_)
        fn(byte);
}

}  // namespace vboard
