#include "models/cortex_m.h"

#include <algorithm>

namespace vboard {
namespace {

constexpr std::uint32_t ISER = 0x000, ICER = 0x080, ISPR = 0x100, ICPR = 0x180, IABR = 0x200, IPR = 0x300,
                        IPR_END = 0x3F0, BANK = 0x20;


std::string nvic_address(std::uint32_t offset) { return hex32(cortex_nvic::base + offset); }

}  // namespace

cortex_nvic::cortex_nvic(board& b, const core_profile& core)
    : board_(b), v6m_(core.arch == core_arch::armv6m), irq_count_(core.irq_count),
      priority_mask_(static_cast<std::uint8_t>((0xFFu << (8 - core.priority_bits)) & 0xFFu)),
      enabled_(irq_count_), latched_(irq_count_), active_(irq_count_), prio_(irq_count_)
{
    board_.set_interrupt_controller(this);
}

cortex_nvic::~cortex_nvic()
{
    if (board_.interrupts() == this)
        board_.set_interrupt_controller(nullptr);
}

// ---- exception state ----

unsigned cortex_nvic::group_of(std::uint8_t prio) const
{
    const unsigned group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
    return prio & group_mask;
}

std::uint8_t cortex_nvic::priority(unsigned exc) const
{
    if (exc >= exc_irq0)
        return exc - exc_irq0 < irq_count_ ? prio_[exc - exc_irq0] : 0;
    return exc < sys_prio_.size() ? sys_prio_[exc] : 0;
}

void cortex_nvic::set_priority(unsigned exc, std::uint8_t value)
{
    value &= priority_mask_;
    if (exc >= exc_irq0) {
        if (exc - exc_irq0 < irq_count_)
            prio_[exc - exc_irq0] = value;
    } else if (exc >= 4 && exc < sys_prio_.size()) {
        sys_prio_[exc] = value;
    }
    board_.request_attention();
}

bool cortex_nvic::pending(unsigned exc) const
{
    if (exc >= exc_irq0) {
        const unsigned irq = exc - exc_irq0;
        if (irq >= irq_count_)
            return false;
        // A level line that is still asserted re-pends once its handler is no longer active.
        return latched_[irq] || (board_.irq_line(irq) && !active_[irq]);
    }
    return exc < sys_pending_.size() && sys_pending_[exc];
}

void cortex_nvic::set_pending(unsigned exc, bool on)
{
    if (exc >= exc_irq0) {
        if (exc - exc_irq0 < irq_count_)
            latched_[exc - exc_irq0] = on;
    } else if (exc < sys_pending_.size()) {
        sys_pending_[exc] = on;
    }
    if (on)
        board_.request_attention();
}

bool cortex_nvic::active(unsigned exc) const
{
    if (exc >= exc_irq0)
        return exc - exc_irq0 < irq_count_ && active_[exc - exc_irq0];
    return exc < sys_active_.size() && sys_active_[exc];
}

std::optional<cortex_nvic::candidate> cortex_nvic::best_pending() const
{
    std::optional<candidate> best;
    auto consider = [&](unsigned exc) {
        const std::uint8_t p = priority(exc);
        if (!best || p < best->prio)  // equal priority: the lower number, seen first, wins
            best = candidate{exc, p};
    };
    for (unsigned exc : {exc_svcall, exc_pendsv, exc_systick})
        if (sys_pending_[exc])
            consider(exc);
    for (unsigned irq = 0; irq < irq_count_; ++irq)
        if (enabled_[irq] && pending(exc_irq0 + irq))
            consider(exc_irq0 + irq);
    return best;
}

int cortex_nvic::execution_priority() const
{
    int level = 256;  // thread mode
    for (unsigned exc : stack_)
        level = std::min(level, static_cast<int>(group_of(priority(exc))));
    return level;
}

std::optional<unsigned> cortex_nvic::next_exception(bool primask)
{
    // PRIMASK raises the execution priority to 0: nothing configurable pre-empts it.
    if (primask)
        return std::nullopt;
    const auto c = best_pending();
    if (!c || static_cast<int>(group_of(c->prio)) >= execution_priority())
        return std::nullopt;
    return c->exc;
}

void cortex_nvic::enter(unsigned exc)
{
    if (exc >= exc_irq0) {
        const unsigned irq = exc - exc_irq0;
        if (irq >= irq_count_)
            throw bus_error("NVIC: exception " + std::to_string(exc) + " does not exist on this chip");
        latched_[irq] = false;
        active_[irq] = true;
    } else {
        if (exc >= sys_pending_.size())
            throw bus_error("NVIC: no exception " + std::to_string(exc));
        sys_pending_[exc] = false;
        sys_active_[exc] = true;
    }
    stack_.push_back(exc);
}

void cortex_nvic::leave(unsigned exc)
{
    if (exc >= exc_irq0) {
        if (exc - exc_irq0 < irq_count_)
            active_[exc - exc_irq0] = false;
    } else if (exc < sys_active_.size()) {
        sys_active_[exc] = false;
    }
    if (auto it = std::find(stack_.rbegin(), stack_.rend(), exc); it != stack_.rend())
        stack_.erase(std::next(it).base());
    if (best_pending())
        board_.request_attention();
}

void cortex_nvic::irq_line_changed(unsigned irq, bool level)
{
    if (level && irq < irq_count_)
        latched_[irq] = true;
}

unsigned cortex_nvic::vect_pending() const
{
    const auto c = best_pending();
    return c ? c->exc : 0;
}

bool cortex_nvic::any_irq_pending() const
{
    for (unsigned irq = 0; irq < irq_count_; ++irq)
        if (pending(exc_irq0 + irq))
            return true;
    return false;
}

// ---- registers ----

std::uint32_t cortex_nvic::bits_of(unsigned first_irq, unsigned count, const std::vector<bool>& v) const
{
    std::uint32_t w = 0;
    for (unsigned i = 0; i < count && first_irq + i < irq_count_; ++i)
        if (v[first_irq + i])
            w |= 1u << i;
    return w;
}

std::uint32_t cortex_nvic::pending_bits(unsigned first_irq, unsigned count) const
{
    std::uint32_t w = 0;
    for (unsigned i = 0; i < count && first_irq + i < irq_count_; ++i)
        if (pending(exc_irq0 + first_irq + i))
            w |= 1u << i;
    return w;
}

// ARMv6-M has no active bits (IABR), and takes its priorities a word at a time.
void cortex_nvic::check_v6m(std::uint32_t offset, unsigned size, bool write) const
{
    if (!v6m_)
        return;
    const char* what = write ? "write" : "read";
    if ((offset & ~(BANK - 1)) == IABR)
        throw bus_error(std::string(what) + " at " + nvic_address(offset) + ": ARMv6-M has no NVIC_IABR");
    if (offset >= IPR && offset < IPR_END && size != 4)
        throw bus_error(std::string(what) + " of " + std::to_string(size * 8) + " bits at " + nvic_address(offset) +
                        ": ARMv6-M takes NVIC_IPR in words only");
}

std::uint32_t cortex_nvic::read(std::uint32_t offset, unsigned size)
{
    check_v6m(offset, size, false);
    if (offset >= IPR && offset < IPR_END) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned irq = offset - IPR + i;
            if (irq < irq_count_)
                v |= static_cast<std::uint32_t>(prio_[irq]) << (8 * i);
        }
        return v;
    }
    const std::uint32_t bank = offset & ~(BANK - 1);
    const unsigned first = ((offset & (BANK - 1)) & ~3u) * 8;
    std::uint32_t word;
    switch (bank) {
    case ISER:
    case ICER: word = bits_of(first, 32, enabled_); break;
    case ISPR:
    case ICPR: word = pending_bits(first, 32); break;
    case IABR: word = bits_of(first, 32, active_); break;
    default: throw bus_error("read at " + nvic_address(offset) + ": NVIC has no register modelled there");
    }
    return narrow(word, offset, size);
}

void cortex_nvic::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    check_v6m(offset, size, true);
    if (offset >= IPR && offset < IPR_END) {
        for (unsigned i = 0; i < size; ++i) {
            const unsigned irq = offset - IPR + i;
            const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
            if (irq >= irq_count_) {
                if (byte)
                    throw bus_error("write of " + hex32(value) + " to NVIC_IPR at " + nvic_address(offset) +
                                    ": IRQ " + std::to_string(irq) + " does not exist on this chip");
                continue;
            }
            prio_[irq] = byte & priority_mask_;
        }
        board_.request_attention();
        return;
    }
    const std::uint32_t bank = offset & ~(BANK - 1);
    if (bank != ISER && bank != ICER && bank != ISPR && bank != ICPR && bank != IABR)
        throw bus_error("write at " + nvic_address(offset) + ": NVIC has no register modelled there");
    if (bank == IABR) {
        if (value)
            throw bus_error("write of " + hex32(value) + " to NVIC_IABR at " + nvic_address(offset) +
                            ": the active bits are read-only");
        return;
    }
    const unsigned first = (offset & (BANK - 1)) * 8;
    const std::uint32_t bits = size >= 4 ? value : value & ((1u << (size * 8)) - 1u);
    for (unsigned i = 0; i < size * 8; ++i) {
        if (!(bits & (1u << i)))
            continue;
        const unsigned irq = first + i;
        if (irq >= irq_count_)
            throw bus_error("write of " + hex32(value) + " at " + nvic_address(offset) + ": IRQ " +
                            std::to_string(irq) + " does not exist on this chip");
        switch (bank) {
        case ISER: enabled_[irq] = true; break;
        case ICER: enabled_[irq] = false; break;
        case ISPR: latched_[irq] = true; break;
        case ICPR: latched_[irq] = false; break;
        default: break;
        }
    }
    if (bank == ISER || bank == ISPR)
        board_.request_attention();
}

std::uint32_t cortex_stir::read(std::uint32_t offset, unsigned)
{
    throw bus_error("read at " + hex32(base + offset) + ": STIR is write-only");
}

void cortex_stir::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    if (offset != 0 || size != 4)
        throw bus_error("write at " + hex32(base + offset) + ": STIR takes one word at " + hex32(base));
    const unsigned irq = value & 0x1FFu;
    if ((value & ~0x1FFu) || irq >= nvic_.irq_count())
        throw bus_error("write of " + hex32(value) + " to STIR: IRQ " + std::to_string(irq) +
                        " does not exist on this chip");
    nvic_.set_pending(exc_irq0 + irq, true);
}

}  // namespace vboard
