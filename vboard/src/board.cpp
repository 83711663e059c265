#include "vboard/board.h"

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
            warn("contention on " + which.name() + ": " + who);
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

void board::set_clocks(const clock_tree& c)
{
    clocks_ = c;
    for (auto& fn : clock_observers_)
        fn(clocks_);
    if (core_clock_)
        core_clock_(clocks_.hclk);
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

void board::warn(const std::string& message)
{
    if (warning_)
        warning_(now(), message);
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
