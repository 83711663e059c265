#include "web/events.h"

namespace vboard::web {

recorder::recorder(board& b, const std::vector<std::string>& pins) : board_(b)
{
    pins_.reserve(pins.size());
    for (const auto& name : pins)
        pins_.push_back({name, {}, 0});
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        board_.pin_at(pins_[i].pin).observe([this, i](bool level) {
            auto& p = pins_[i];
            if (p.edges.size() < max_edges_per_batch)
                p.edges.emplace_back(board_.now(), level);
            else
                ++p.more;
        });
    }
    board_.on_console([this](std::uint8_t byte) { console_.push_back(static_cast<char>(byte)); });
}

recorder::batch recorder::take()
{
    batch out;
    out.console.swap(console_);
    for (auto& p : pins_) {
        if (p.edges.empty())
            continue;
        out.pins.push_back({p.pin, {}, p.more});
        out.pins.back().edges.swap(p.edges);
        p.edges.reserve(64);
        p.more = 0;
    }
    return out;
}

void broadcaster::publish(std::string message)
{
    {
        std::lock_guard lock(mutex_);
        ring_.push_back(std::move(message));
        if (ring_.size() > ring_size)
            ring_.pop_front();
        ++last_;
    }
    changed_.notify_all();
}

bool broadcaster::next(std::uint64_t& cursor, std::vector<std::string>& out, bool& skipped,
                       std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || last_ > cursor; });
    if (closed_)
        return false;
    skipped = false;
    if (last_ <= cursor)
        return true;
    const std::uint64_t first = last_ - ring_.size() + 1;
    if (cursor + 1 < first) {
        skipped = true;
        cursor = first - 1;
    }
    for (std::uint64_t seq = cursor + 1; seq <= last_; ++seq)
        out.push_back(ring_[seq - first]);
    cursor = last_;
    return true;
}

std::uint64_t broadcaster::last() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

void broadcaster::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace vboard::web
