#include "models/cortex_m.h"

namespace vboard {
namespace {

constexpr std::uint32_t CPUID = 0x00, ICSR = 0x04, VTOR = 0x08, AIRCR = 0x0C, SCR = 0x10, CCR = 0x14,
                        SHPR1 = 0x18, SHPR2 = 0x1C, SHPR3 = 0x20, SHCSR = 0x24, CFSR = 0x28, HFSR = 0x2C,
                        DFSR = 0x30, MMFAR = 0x34, BFAR = 0x38, AFSR = 0x3C, CPACR = 0x88;

// ICSR
constexpr std::uint32_t PENDSTCLR = 1u << 25, PENDSTSET = 1u << 26, PENDSVCLR = 1u << 27, PENDSVSET = 1u << 28,
                        ICSR_READ_ONLY = 0x00DFF9FFu;
// SHCSR
constexpr std::uint32_t SVCALLACT = 1u << 7, PENDSVACT = 1u << 10, SYSTICKACT = 1u << 11,
                        SVCALLPENDED = 1u << 15, SHCSR_STATE = 0x0000FD8Bu, SHCSR_ENABLES = 0x00070000u;


// The exception each byte of SHPR1..3 holds (0: reserved).
constexpr unsigned shpr_exception(std::uint32_t word, unsigned byte)
{
    const unsigned first = 4 + (word - SHPR1);  // SHPR1 byte 0 is MemManage (4)
    const unsigned exc = first + byte;
    return (exc == 7 || exc == 8 || exc == 9 || exc == 10 || exc == 12 || exc == 13) ? 0 : exc;
}

}  // namespace

namespace {

std::vector<register_decl> scb_registers(const core_profile& core)
{
    if (core.arch == core_arch::armv6m)
        // ARMv6-M: no PRIGROUP, CCR fixed (STKALIGN, UNALIGN_TRP), only SVCall,
        // PendSV and SysTick have a priority, no fault status registers
        return {
            {CPUID, "CPUID", core.cpuid, 0, 0},
            {ICSR, "ICSR", 0, 0, ICSR_READ_ONLY | PENDSTCLR | PENDSTSET | PENDSVCLR | PENDSVSET},
            {AIRCR, "AIRCR", 0xFA050000u, 0, 0xFFFF8006u},
            {SCR, "SCR", 0, 0x16, 0x16},
            {CCR, "CCR", 0x00000208, 0, 0x208},
            {SHPR2, "SHPR2", 0, 0, 0xFF000000u},
            {SHPR3, "SHPR3", 0, 0, 0xFFFF0000u},
        };
    std::vector<register_decl> r{
        {CPUID, "CPUID", core.cpuid, 0, 0},
        {ICSR, "ICSR", 0, 0, ICSR_READ_ONLY | PENDSTCLR | PENDSTSET | PENDSVCLR | PENDSVSET},
        {AIRCR, "AIRCR", 0xFA050000u, 0, 0xFFFF8707u},
        {SCR, "SCR", 0, 0x16, 0x16},
        {CCR, "CCR", 0x00000200, 0x31B, 0x31B},
        {SHPR1, "SHPR1", 0, 0, 0x00FFFFFFu},
        {SHPR2, "SHPR2", 0, 0, 0xFF000000u},
        {SHPR3, "SHPR3", 0, 0, 0xFFFF0000u},
        {SHCSR, "SHCSR", 0, SHCSR_ENABLES, SHCSR_ENABLES | SHCSR_STATE},
        // No fault is modelled, so the status registers stay 0 and clearing them is harmless.
        {CFSR, "CFSR", 0, 0, 0xFFFFFFFFu},
        {HFSR, "HFSR", 0, 0, 0xFFFFFFFFu},
        {DFSR, "DFSR", 0, 0, 0xFFFFFFFFu},
        {MMFAR, "MMFAR", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {BFAR, "BFAR", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {AFSR, "AFSR", 0, 0, 0xFFFFFFFFu},
    };
    if (core.vtor)
        r.push_back({VTOR, "VTOR", 0, 0xFFFFFF80u, 0xFFFFFF80u});
    if (core.fpu)
        r.push_back({CPACR, "CPACR", 0, 0x00F00000u, 0x00F00000u});
    return r;
}

}  // namespace

cortex_scb::cortex_scb(board& b, cortex_nvic& nvic, const core_profile& core)
    : board_(b), nvic_(nvic), core_(core), regs_("SCB", 0xE000ED00, scb_registers(core))
{
}

bool cortex_scb::fpu_enabled() const
{
    const std::uint32_t cp10 = (cpacr() >> 20) & 3u, cp11 = (cpacr() >> 22) & 3u;
    return (cp10 == 1 || cp10 == 3) && cp10 == cp11;
}

std::uint32_t cortex_scb::word_value(std::uint32_t word)
{
    switch (word) {
    case ICSR: {
        std::uint32_t v = nvic_.vect_active() & 0x1FFu;
        if (nvic_.ret_to_base()) v |= 1u << 11;
        v |= (nvic_.vect_pending() & 0x1FFu) << 12;
        if (nvic_.any_irq_pending()) v |= 1u << 22;
        if (nvic_.pending(exc_systick)) v |= PENDSTSET;
        if (nvic_.pending(exc_pendsv)) v |= PENDSVSET;
        return v;
    }
    case AIRCR: return 0xFA050000u | (nvic_.prigroup() << 8);
    case SHPR1:
    case SHPR2:
    case SHPR3: {
        std::uint32_t v = 0;
        for (unsigned byte = 0; byte < 4; ++byte)
            if (const unsigned exc = shpr_exception(word, byte))
                v |= static_cast<std::uint32_t>(nvic_.priority(exc)) << (8 * byte);
        return v;
    }
    case SHCSR: {
        std::uint32_t v = regs_.value(SHCSR) & SHCSR_ENABLES;
        if (nvic_.active(exc_svcall)) v |= SVCALLACT;
        if (nvic_.active(exc_pendsv)) v |= PENDSVACT;
        if (nvic_.active(exc_systick)) v |= SYSTICKACT;
        if (nvic_.pending(exc_svcall)) v |= SVCALLPENDED;
        return v;
    }
    default: return regs_.value(word);
    }
}

std::uint32_t cortex_scb::read(std::uint32_t offset, unsigned size)
{
    regs_.locate(offset, size, false);
    return narrow(word_value(offset & ~3u), offset, size);
}

void cortex_scb::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const std::uint32_t word = offset & ~3u;
    const std::uint32_t next = regs_.merged(offset, value, size);  // checks reserved bits
    const std::uint32_t shift = (offset & 3u) * 8;
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u) << shift;
    write_word(word, next, size >= 4 ? value : (value << shift) & mask, mask);
}

void cortex_scb::write_word(std::uint32_t word, std::uint32_t next, std::uint32_t value, std::uint32_t mask)
{
    switch (word) {
    case ICSR:
        if ((value & PENDSVSET) && (value & PENDSVCLR))
            throw bus_error("write to " + regs_.describe(ICSR) + ": PENDSVSET and PENDSVCLR together");
        if ((value & PENDSTSET) && (value & PENDSTCLR))
            throw bus_error("write to " + regs_.describe(ICSR) + ": PENDSTSET and PENDSTCLR together");
        if (value & PENDSVSET) nvic_.set_pending(exc_pendsv, true);
        if (value & PENDSVCLR) nvic_.set_pending(exc_pendsv, false);
        if (value & PENDSTSET) nvic_.set_pending(exc_systick, true);
        if (value & PENDSTCLR) nvic_.set_pending(exc_systick, false);
        return;
    case AIRCR:
        if (mask != 0xFFFFFFFFu || (value >> 16) != 0x05FAu) {
            // The core ignores a write without the key; say so, it is always a mistake.
            board_.warn("SCB_AIRCR written without VECTKEY 0x05FA in a word write: ignored");
            return;
        }
        if (value & 0x7u)
            throw bus_error("write of " + hex32(value) + " to " + regs_.describe(AIRCR) +
                            ": system or core reset requests are not modelled");
        nvic_.set_prigroup((value >> 8) & 7u);
        board_.request_attention();
        return;
    case SHPR1:
    case SHPR2:
    case SHPR3:
        for (unsigned byte = 0; byte < 4; ++byte) {
            if (!(mask & (0xFFu << (8 * byte))))
                continue;
            if (const unsigned exc = shpr_exception(word, byte))
                nvic_.set_priority(exc, static_cast<std::uint8_t>(value >> (8 * byte)));
        }
        return;
    case SHCSR:
        if ((value ^ word_value(SHCSR)) & SHCSR_STATE & mask)
            throw bus_error("write of " + hex32(value) + " to " + regs_.describe(SHCSR) +
                            ": changing exception state through SHCSR is not modelled");
        regs_.value(SHCSR) = next & SHCSR_ENABLES;
        return;
    default:
        regs_.value(word) = next;
        return;
    }
}

}  // namespace vboard
