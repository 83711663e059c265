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
    const event_id id = next_id_++;
    queue_.push({when, id});
    actions_.emplace(id, action{std::move(fn), source});
    return id;
}

void scheduler::cancel(event_id id) { actions_.erase(id); }

void scheduler::drop_cancelled()
{
    while (!queue_.empty() && !actions_.contains(queue_.top().id))
        queue_.pop();
}

time_ps scheduler::next_time()
{
    drop_cancelled();
    return queue_.empty() ? never : queue_.top().when;
}

void scheduler::advance_to(time_ps t)
{
    if (t < now_)
        t = now_;
    for (;;) {
        drop_cancelled();
        if (queue_.empty() || queue_.top().when > t)
            break;
        const entry e = queue_.top();
        queue_.pop();
        auto it = actions_.find(e.id);
        action a = std::move(it->second);
        actions_.erase(it);
        if (e.when > now_) {
            now_ = e.when;
            run_at_now_ = 0;
        }
        if (++run_at_now_ > max_at_one_instant)
            throw time_stalled("more than " + std::to_string(max_at_one_instant) + " events at " + format_time(now_) +
                               ", the last from " + source_name(a.source) + ": time does not advance");
        a.fn();
    }
    if (t > now_) {
        now_ = t;
        run_at_now_ = 0;
    }
}

}  // namespace vboard
