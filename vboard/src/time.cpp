#include "vboard/time.h"

#include <charconv>
#include <stdexcept>

namespace vboard {

time_ps parse_duration(std::string_view text)
{
    std::size_t i = 0;
    std::uint64_t whole = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (whole > 1'000'000'000'000ULL)
            throw std::invalid_argument("duration '" + std::string(text) + "' is too long");
        digits = true;
        ++i;
    }
    std::uint64_t frac = 0, frac_scale = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (frac_scale < 1'000'000'000'000ULL) {
                frac = frac * 10 + static_cast<std::uint64_t>(text[i] - '0');
                frac_scale *= 10;
            }
            digits = true;
            ++i;
        }
    }
    if (!digits)
        throw std::invalid_argument("duration '" + std::string(text) + "' has no number");
    const std::string_view unit = text.substr(i);
    std::uint64_t scale = 0;
    if (unit == "s") scale = sec(1);
    else if (unit == "ms") scale = ms(1);
    else if (unit == "us") scale = us(1);
    else if (unit == "ns") scale = ns(1);
    else if (unit == "ps") scale = 1;
    else if (unit.empty() && whole == 0 && frac == 0)
        return 0;  // no time is no time in any unit
    else if (unit.empty())
        throw std::invalid_argument("duration '" + std::string(text) + "' needs a unit (s, ms, us, ns)");
    else
        throw std::invalid_argument("duration '" + std::string(text) + "' has an unknown unit '" + std::string(unit) + "'");
    const u128 total = static_cast<u128>(whole) * scale +
                                    static_cast<u128>(frac) * scale / frac_scale;
    if (total > static_cast<u128>(sec(100'000)))
        throw std::invalid_argument("duration '" + std::string(text) + "' is too long");
    return static_cast<time_ps>(total);
}

std::string format_time(time_ps t)
{
    if (t == never)
        return "never";
    struct unit { time_ps scale; const char* name; };
    static constexpr unit units[] = {{sec(1), "s"}, {ms(1), "ms"}, {us(1), "us"}, {ns(1), "ns"}, {1, "ps"}};
    for (const auto& u : units) {
        if (t >= u.scale || u.scale == 1) {
            std::string out = std::to_string(t / u.scale);
            time_ps rest = t % u.scale;
            if (rest) {
                std::string digits = std::to_string(rest);
                std::string frac(std::to_string(u.scale).size() - 1 - digits.size(), '0');
                frac += digits;
                while (!frac.empty() && frac.back() == '0')
                    frac.pop_back();
                out += "." + frac;
            }
            return out + u.name;
        }
    }
    return "0ps";
}

namespace {

std::string source_name(std::string_view source)
{
    return source.empty() ? std::string("the board") : std::string(source);
}

}  // namespace

scheduler::event_id scheduler::at(time_ps when, std::function<void()> fn, std::string_view source)
{
    if (when < now_)
        throw time_stalled(source_name(source) + " scheduled an event at " + format_time(when) + ", before now (" +
                           format_time(now_) + ")");
    // counted while time stands still: a source re-arming as time goes on is no loop
    if (when == last_when_ && source == last_source_ && now_ == scheduled_at_) {
        if (++same_instant_ > max_at_one_instant)
            throw time_stalled(source_name(source) + " keeps scheduling events at " + format_time(when) +
                               ": its time does not advance");
    } else {
        last_source_ = source;
        last_when_ = when;
        scheduled_at_ = now_;
        same_instant_ = 1;
    }
    std::uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    slot_state& st = slots_[slot];
    st.fn = std::move(fn);
    st.source = source;
    st.pending = true;
    ++pending_;
    // Events re-armed far ahead leave their cancelled entries deep in the
    // queue: drop them all once they outnumber the live ones.
    if (queue_.size() > 2 * pending_ + 64) {
        std::erase_if(queue_, [this](const entry& e) { return !live(e); });
        std::make_heap(queue_.begin(), queue_.end(), std::greater<>{});
    }
    queue_.push_back({when, next_order_++, slot, st.generation});
    std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
    return static_cast<event_id>(st.generation) << 32 | slot;
}

void scheduler::release(std::uint32_t slot)
{
    slot_state& st = slots_[slot];
    st.fn = nullptr;
    st.pending = false;
    --pending_;
    ++st.generation;
    free_slots_.push_back(slot);
}

void scheduler::cancel(event_id id)
{
    const auto slot = static_cast<std::uint32_t>(id), generation = static_cast<std::uint32_t>(id >> 32);
    if (slot < slots_.size() && slots_[slot].pending && slots_[slot].generation == generation)
        release(slot);
}

void scheduler::drop_cancelled()
{
    while (!queue_.empty() && !live(queue_.front())) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
        queue_.pop_back();
    }
}

time_ps scheduler::next_time()
{
    drop_cancelled();
    return queue_.empty() ? never : queue_.front().when;
}

void scheduler::advance_to(time_ps t)
{
    if (t < now_)
        t = now_;
    for (;;) {
        drop_cancelled();
        if (queue_.empty() || queue_.front().when > t)
            break;
        const entry e = queue_.front();
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
        queue_.pop_back();
        std::function<void()> fn = std::move(slots_[e.slot].fn);
        const std::string_view source = slots_[e.slot].source;
        release(e.slot);
        if (e.when > now_) {
            now_ = e.when;
            run_at_now_ = 0;
        }
        if (++run_at_now_ > max_at_one_instant)
            throw time_stalled("more than " + std::to_string(max_at_one_instant) + " events at " + format_time(now_) +
                               ", the last from " + source_name(source) + ": time does not advance");
        fn();
    }
    if (t > now_) {
        now_ = t;
        run_at_now_ = 0;
    }
}

}  // namespace vboard
