#include "models/cortex_m.h"

namespace vboard {
namespace {

constexpr std::uint32_t CTRL = 0x0, LOAD = 0x4, VAL = 0x8, CALIB = 0xC;
constexpr std::uint32_t ENABLE = 1u << 0, TICKINT = 1u << 1, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;
constexpr std::uint32_t COUNTER = 0x00FFFFFFu;


}  // namespace

cortex_systick::cortex_systick(board& b, cortex_nvic& nvic, const block_description& block)
    : board_(b), nvic_(nvic), irq_event_(b.sched()), clock_(block.clock("core")), ref_divider_(block.param("ref_divider").value_or(1)),
      regs_(std::string(block.name), block.base,
            {
                // CLKSOURCE 0 is the external reference.
                {CTRL, "CTRL", 0, ENABLE | TICKINT | CLKSOURCE, ENABLE | TICKINT | CLKSOURCE | COUNTFLAG},
                // Bits 31:24 read as zero and ignore writes.
                {LOAD, "LOAD", 0, COUNTER, 0xFFFFFFFFu},
                {VAL, "VAL", 0, 0, 0xFFFFFFFFu},
                {CALIB, "CALIB", block.param("calib").value_or(0), 0, 0},
            })
{
    update_frequency();
    board_.on_clock(clock_, [this](std::uint64_t) {
        sync_flag();
        reanchor();
        update_frequency();
        schedule_interrupt();
    });
}

bool cortex_systick::running() const { return (regs_.value(CTRL) & ENABLE) && edges_.hz != 0; }

void cortex_systick::update_frequency()
{
    const std::uint64_t hclk = board_.clock(clock_);
    edges_.hz = (regs_.value(CTRL) & CLKSOURCE) ? hclk : hclk / ref_divider_;
}

std::uint32_t cortex_systick::value_after(std::uint64_t k) const
{
    const std::uint64_t va = anchor_value_;
    if (k <= va)
        return static_cast<std::uint32_t>(va - k);
    const std::uint64_t reload = regs_.value(LOAD) & COUNTER;
    if (reload == 0)
        return 0;
    // From 0 the next count reloads; a cycle is reload + 1 counts.
    const std::uint64_t into = (k - va - 1) % (reload + 1);
    return static_cast<std::uint32_t>(reload - into);
}

std::uint32_t cortex_systick::value_at(time_ps t) const
{
    return running() ? value_after(edges_.count_at(t)) : anchor_value_;
}

time_ps cortex_systick::next_wrap_after(time_ps t) const
{
    if (!running())
        return never;
    const std::uint64_t now_k = edges_.count_at(t);
    const std::uint64_t va = anchor_value_;
    if (va >= 1 && va > now_k)
        return edges_.time_of(va);
    const std::uint64_t reload = regs_.value(LOAD) & COUNTER;
    if (reload == 0)
        return never;
    const std::uint64_t period = reload + 1;
    const std::uint64_t n = now_k < va ? 1 : (now_k - va) / period + 1;
    return edges_.time_of(va + n * period);
}

void cortex_systick::sync_flag()
{
    const time_ps now = board_.now();
    if (running() && next_wrap_after(flag_checked_) <= now)
        countflag_ = true;
    flag_checked_ = now;
}

void cortex_systick::reanchor()
{
    if (!running()) {
        edges_.anchor = board_.now();
        return;
    }
    const std::uint64_t k = edges_.count_at(board_.now());
    const std::uint32_t v = value_after(k);
    edges_.anchor = edges_.time_of(k);
    anchor_value_ = v;
}

void cortex_systick::schedule_interrupt()
{
    irq_event_.cancel();
    if (!running() || !(regs_.value(CTRL) & TICKINT))
        return;
    const time_ps when = next_wrap_after(board_.now());
    if (when == never)
        return;
    irq_event_.arm(when, [this] {
        nvic_.set_pending(exc_systick, true);
        schedule_interrupt();
    });
}

std::uint32_t cortex_systick::load(std::uint32_t offset, unsigned size, bool actions)
{
    const std::uint32_t word = offset & ~3u;
    regs_.locate(offset, size, false);
    switch (word) {
    case CTRL: {
        std::uint32_t v = regs_.value(CTRL) & ~COUNTFLAG;
        if (!actions) {
            const bool wrapped = running() && next_wrap_after(flag_checked_) <= board_.now();
            return narrow(countflag_ || wrapped ? v | COUNTFLAG : v, offset, size);
        }
        sync_flag();
        if (countflag_)
            v |= COUNTFLAG;
        const std::uint32_t out = narrow(v, offset, size);
        // Reading the byte that holds COUNTFLAG clears it.
        const unsigned lo = offset & 3u;
        if (size >= 4 || (lo <= 2 && lo + size > 2))
            countflag_ = false;
        return out;
    }
    case VAL: return narrow(value_at(board_.now()), offset, size);
    default: return regs_.read(offset, size);
    }
}

void cortex_systick::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const std::uint32_t word = offset & ~3u;
    const std::uint32_t next = regs_.merged(offset, value, size);
    sync_flag();
    switch (word) {
    case CTRL: {
        const std::uint32_t old = regs_.value(CTRL);
        if (!(old & ENABLE) || !(next & ENABLE)) {
            // Stopped before or after: freeze the count where it is.
            anchor_value_ = value_at(board_.now());
            edges_.anchor = board_.now();
        } else {
            reanchor();
        }
        regs_.value(CTRL) = next;
        update_frequency();
        if (!(old & ENABLE) && (next & ENABLE)) {
            // Enabling loads the reload value and counts down from it.
            edges_.anchor = board_.now();
            anchor_value_ = regs_.value(LOAD) & COUNTER;
        }
        flag_checked_ = board_.now();
        break;
    }
    case LOAD:
        reanchor();  // the new value counts from the next reload on
        regs_.value(LOAD) = next;
        break;
    case VAL:
        // Any write clears the counter and COUNTFLAG; the next count reloads.
        edges_.anchor = board_.now();
        anchor_value_ = 0;
        countflag_ = false;
        break;
    default:
        regs_.write(offset, value, size);
        break;
    }
    schedule_interrupt();
}

std::optional<time_ps> cortex_systick::poll_hint(std::uint32_t offset)
{
    if ((offset & ~3u) != CTRL || !running())
        return std::nullopt;
    const time_ps t = next_wrap_after(board_.now());
    if (t == never)
        return std::nullopt;
    return t;
}

}  // namespace vboard
