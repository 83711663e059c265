#include "models/stm32_tim_base.h"

namespace vboard {

stm32_tim_base::stm32_tim_base(board& b, unsigned counter_bits, update_handler on_update)
    : board_(b), mask_(counter_bits >= 32 ? 0xFFFFFFFFu : (1u << counter_bits) - 1u),
      on_update_(std::move(on_update)), arr_preload_(mask_), arr_(mask_), event_(b.sched())
{
}

void stm32_tim_base::reset()
{
    event_.cancel();
    enabled_ = udis_ = opm_ = arpe_ = false;
    psc_preload_ = psc_ = 0;
    arr_preload_ = arr_ = mask_;
    edges_.anchor = board_.now();
    count0_ = phase0_ = 0;
}

std::uint64_t stm32_tim_base::increments_to_first_update() const
{
    // Above ARR (ARR lowered without preload) the counter runs on to its
    // maximum and rolls over to 0 without an update.
    const std::uint64_t period = std::uint64_t{arr_} + 1;
    if (count0_ <= arr_)
        return arr_ - count0_ + 1;
    return (std::uint64_t{mask_} + 1 - count0_) + period;
}

stm32_tim_base::position stm32_tim_base::position_after(std::uint64_t cycles) const
{
    const std::uint64_t divide = std::uint64_t{psc_} + 1;
    const std::uint64_t p = phase0_ + cycles;
    const std::uint64_t n = p / divide;  // counter increments
    position pos{0, p % divide, 0};
    const std::uint64_t first = increments_to_first_update();
    if (n < first) {
        pos.count = (count0_ + n) & mask_;
    } else {
        const std::uint64_t period = std::uint64_t{arr_} + 1;
        pos.count = (n - first) % period;
        pos.updates = 1 + (n - first) / period;
    }
    return pos;
}

void stm32_tim_base::sync()
{
    if (event_.pending() && event_.when() <= board_.now()) {
        const time_ps at = event_.when();
        event_.cancel();
        on_overflow(at);
    }
}

void stm32_tim_base::reanchor()
{
    if (!running()) {
        edges_.anchor = board_.now();
        return;
    }
    const std::uint64_t c = edges_.count_at(board_.now());
    const position pos = position_after(c);
    edges_.anchor = edges_.time_of(c);
    count0_ = static_cast<std::uint32_t>(pos.count);
    phase0_ = static_cast<std::uint32_t>(pos.phase);
}

void stm32_tim_base::schedule()
{
    event_.cancel();
    if (!running() || udis_)
        return;
    const position pos = position_after(edges_.count_at(board_.now()));
    const std::uint64_t divide = std::uint64_t{psc_} + 1;
    const std::uint64_t increments = increments_to_first_update() + pos.updates * (std::uint64_t{arr_} + 1);
    const time_ps at = edges_.time_of(increments * divide - phase0_);
    event_.arm(at, [this, at] { on_overflow(at); });
}

void stm32_tim_base::on_overflow(time_ps at)
{
    // The update event at an overflow: the counter is 0 and the prescaler
    // counter has just wrapped. New shadow values start a new anchor here.
    const bool changes = psc_preload_ != psc_ || (arpe_ && arr_preload_ != arr_);
    psc_ = psc_preload_;
    if (arpe_)
        arr_ = arr_preload_;
    if (changes || opm_) {
        edges_.anchor = at;
        count0_ = phase0_ = 0;
    }
    if (opm_)
        enabled_ = false;
    on_update_(update_source::overflow);
    schedule();
}

void stm32_tim_base::set_clock(std::uint64_t hz)
{
    if (hz == edges_.hz)
        return;
    sync();
    reanchor();
    edges_.hz = hz;
    if (running())
        edges_.anchor = board_.now();
    schedule();
}

void stm32_tim_base::set_enabled(bool cen)
{
    if (cen == enabled_)
        return;
    sync();
    reanchor();
    enabled_ = cen;
    if (running())
        edges_.anchor = board_.now();
    schedule();
}

void stm32_tim_base::set_update_disabled(bool udis)
{
    if (udis == udis_)
        return;
    sync();
    udis_ = udis;
    schedule();
}

void stm32_tim_base::write_prescaler(std::uint32_t psc)
{
    psc_preload_ = psc & 0xFFFFu;
}

void stm32_tim_base::write_auto_reload(std::uint32_t arr)
{
    sync();
    arr_preload_ = arr & mask_;
    if (!arpe_) {
        reanchor();
        arr_ = arr_preload_;
        schedule();
    }
}

void stm32_tim_base::write_counter(std::uint32_t cnt)
{
    sync();
    reanchor();
    count0_ = cnt & mask_;
    schedule();
}

void stm32_tim_base::generate_update() { restart(update_source::software); }

void stm32_tim_base::trigger_reset() { restart(update_source::trigger); }

void stm32_tim_base::restart(update_source source)
{
    sync();
    edges_.anchor = board_.now();
    count0_ = phase0_ = 0;
    if (!udis_) {
        psc_ = psc_preload_;
        arr_ = arr_preload_;
        on_update_(source);
    }
    schedule();
}

std::uint32_t stm32_tim_base::counter()
{
    sync();
    if (!running())
        return count0_;
    return static_cast<std::uint32_t>(position_after(edges_.count_at(board_.now())).count);
}

}  // namespace vboard
