#include "models/stm32f3_rcc.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace vboard {
namespace {

constexpr std::uint32_t bits(std::initializer_list<unsigned> positions)
{
    std::uint32_t m = 0;
    for (unsigned p : positions)
        m |= 1u << p;
    return m;
}

constexpr std::uint32_t CR = 0x00, CFGR = 0x04, CIR = 0x08, APB2RSTR = 0x0C, APB1RSTR = 0x10, AHBENR = 0x14,
                        APB2ENR = 0x18, APB1ENR = 0x1C, BDCR = 0x20, CSR = 0x24, AHBRSTR = 0x28, CFGR2 = 0x2C,
                        CFGR3 = 0x30, CR2 = 0x34;

// CR
constexpr std::uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSITRIM = 0x1Fu << 3, HSICAL = 0xFFu << 8,
                        HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18, CSSON = 1u << 19,
                        PLLON = 1u << 24, PLLRDY = 1u << 25;
// CFGR; the F0's one APB prescaler (PPRE) sits where the F3's PPRE1 does
constexpr std::uint32_t SW = 3u << 0, SWS = 3u << 2, HPRE = 0xFu << 4, PPRE1 = 7u << 8, PPRE2 = 7u << 11,
                        ADCPRE = 1u << 14, PLLSRC = 1u << 16, PLLXTPRE = 1u << 17, PLLMUL = 0xFu << 18,
                        USBPRE = 1u << 22, I2SSRC = 1u << 23;
// CFGR2
constexpr std::uint32_t PREDIV = 0xFu, ADC12PRES = 0x1Fu << 4;
// CSR
constexpr std::uint32_t LSION = 1u << 0, LSIRDY = 1u << 1, RMVF = 1u << 24, RESET_FLAGS = 0xFE800000u;
// CR2 (F0): the ADC's 14 MHz oscillator
constexpr std::uint32_t HSI14ON = 1u << 0, HSI14RDY = 1u << 1, HSI14DIS = 1u << 2, HSI14TRIM = 0x1Fu << 3,
                        HSI14CAL = 0xFFu << 8;
// CIR: the ready flags of the F3's oscillators; the F0 adds HSI14RDYF (bit 5)
constexpr std::uint32_t F3_READY_FLAGS = 0x1Fu, F0_READY_FLAGS = 0x3Fu;

// The enable (or reset) bits of one bus that the chip lists.
std::uint32_t listed_bits(std::span<const gate_description> gates, std::string_view reg, bool reset)
{
    std::uint32_t m = 0;
    for (const auto& g : gates)
        if (g.reg == reg && (!reset || g.resettable))
            m |= 1u << g.bit;
    return m;
}

constexpr std::uint64_t hsi_hz = 8'000'000, hsi14_hz = 14'000'000;

std::vector<register_decl> rcc_registers(bool f0, std::span<const gate_description> gates)
{
    const std::uint32_t ready = f0 ? F0_READY_FLAGS : F3_READY_FLAGS;
    const std::uint32_t cfgr = f0 ? SW | HPRE | PPRE1 | ADCPRE | PLLSRC | PLLXTPRE | PLLMUL
                                  : SW | HPRE | PPRE1 | PPRE2 | PLLSRC | PLLXTPRE | PLLMUL | USBPRE | I2SSRC;
    // F3: USART1SW, I2C1SW, I2C2SW, I2C3SW, TIM1SW, USART2SW, USART3SW; F0: USART1SW, I2C1SW
    const std::uint32_t cfgr3 = f0 ? bits({0, 1, 4}) : bits({0, 1, 4, 5, 6, 8, 16, 17, 18, 19});
    std::vector<register_decl> r{
        {CR, "CR", 0x00000083, HSION | HSITRIM | HSEON | HSEBYP | CSSON | PLLON,
         HSION | HSIRDY | HSITRIM | HSICAL | HSEON | HSERDY | HSEBYP | CSSON | PLLON | PLLRDY},
        // MCO, MCOPRE and PLLNODIV drive a pin nobody models: not accepted.
        {CFGR, "CFGR", 0, cfgr, cfgr | SWS},
        {CIR, "CIR", 0, ready << 8, ready | 0x80u | (ready << 8) | (ready << 16) | 0x800000u},
        {APB2RSTR, "APB2RSTR", 0, listed_bits(gates, "APB2ENR", true), listed_bits(gates, "APB2ENR", true)},
        {APB1RSTR, "APB1RSTR", 0, listed_bits(gates, "APB1ENR", true), listed_bits(gates, "APB1ENR", true)},
        // SRAM and FLITF clocked out of reset
        {AHBENR, "AHBENR", 0x00000014, listed_bits(gates, "AHBENR", false), listed_bits(gates, "AHBENR", false)},
        {APB2ENR, "APB2ENR", 0, listed_bits(gates, "APB2ENR", false), listed_bits(gates, "APB2ENR", false)},
        {APB1ENR, "APB1ENR", 0, listed_bits(gates, "APB1ENR", false), listed_bits(gates, "APB1ENR", false)},
        // No LSE crystal is modelled: LSEON is stored, LSERDY never rises.
        {BDCR, "BDCR", 0x00000018, bits({0, 2, 3, 4, 8, 9, 15, 16}), bits({0, 1, 2, 3, 4, 8, 9, 15, 16})},
        {CSR, "CSR", 0x0C000000, LSION, LSION | LSIRDY | RESET_FLAGS},
        {AHBRSTR, "AHBRSTR", 0, listed_bits(gates, "AHBENR", true), listed_bits(gates, "AHBENR", true)},
        {CFGR2, "CFGR2", 0, f0 ? PREDIV : PREDIV | ADC12PRES, f0 ? PREDIV : PREDIV | ADC12PRES},
        {CFGR3, "CFGR3", 0, cfgr3, cfgr3},
    };
    if (f0)
        r.push_back({CR2, "CR2", 0x00000080, HSI14ON | HSI14DIS | HSI14TRIM, HSI14ON | HSI14RDY | HSI14DIS | HSI14TRIM | HSI14CAL});
    return r;
}


unsigned ahb_divider(std::uint32_t hpre)
{
    static constexpr unsigned table[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : table[hpre - 8];
}

unsigned apb_divider(std::uint32_t ppre) { return ppre < 4 ? 1 : 1u << (ppre - 3); }

unsigned adc_divider(std::uint32_t pres)
{
    static constexpr unsigned table[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    const std::uint32_t low = pres & 0xF;
    return low < 12 ? table[low] : 256;
}

std::string mhz(std::uint64_t hz) { return std::to_string(hz / 1'000'000) + "." + std::to_string(hz / 100'000 % 10) + " MHz"; }

}  // namespace

stm32f3_rcc::stm32f3_rcc(board& b, const block_description& block, std::span<const gate_description> gates,
                         std::uint64_t hse_hz, stm32f3_rcc_timing timing)
    : board_(b), f0_(block.model == "stm32f0_rcc"), hse_hz_(hse_hz), timing_(timing),
      regs_(std::string(block.name), block.base, rcc_registers(f0_, gates)),
      osc_{{{timed_event(b.sched())}, {timed_event(b.sched())}, {timed_event(b.sched())}, {timed_event(b.sched())},
            {timed_event(b.sched())}}},
      switch_event_(b.sched()), limit_check_(b.sched())
{
    irq_ = block.irq();
    osc_[hsi].ready = true;  // running out of reset
    recompute();
}

// ---- register access ----

std::uint32_t stm32f3_rcc::cr_value() const
{
    std::uint32_t v = regs_.value(CR) & ~(HSIRDY | HSERDY | PLLRDY);
    if (osc_[hsi].ready) v |= HSIRDY;
    if (osc_[hse].ready) v |= HSERDY;
    if (osc_[pll].ready) v |= PLLRDY;
    return v;
}

std::uint32_t stm32f3_rcc::read(std::uint32_t offset, unsigned size)
{
    const std::uint32_t word = offset & ~3u;
    switch (word) {
    case CR:
        regs_.locate(offset, size, false);
        return narrow(cr_value(), offset, size);
    case CFGR: {
        regs_.locate(offset, size, false);
        const std::uint32_t v = (regs_.value(CFGR) & ~SWS) | (static_cast<std::uint32_t>(sws_) << 2);
        return narrow(v, offset, size);
    }
    case CSR: {
        regs_.locate(offset, size, false);
        std::uint32_t v = regs_.value(CSR) & ~LSIRDY;
        if (osc_[lsi].ready) v |= LSIRDY;
        return narrow(v, offset, size);
    }
    case CR2: {
        regs_.locate(offset, size, false);
        std::uint32_t v = regs_.value(CR2) & ~HSI14RDY;
        if (osc_[hsi14].ready) v |= HSI14RDY;
        return narrow(v, offset, size);
    }
    default:
        return regs_.read(offset, size);
    }
}

void stm32f3_rcc::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const std::uint32_t word = offset & ~3u;
    switch (word) {
    case CR: write_cr(regs_.merged(offset, value, size)); break;
    case CFGR: write_cfgr(regs_.merged(offset, value, size)); break;
    case CIR: {
        regs_.merged(offset, value, size);  // checks the bits
        write_cir(widen(value, offset, size));
        break;
    }
    case CSR: write_csr(regs_.merged(offset, value, size)); break;
    case CR2: write_cr2(regs_.merged(offset, value, size)); break;
    case APB2RSTR:
    case APB1RSTR:
    case AHBRSTR: write_reset_register(word, regs_.merged(offset, value, size)); break;
    case CFGR2: {
        std::uint32_t next = regs_.merged(offset, value, size);
        const std::uint32_t old = regs_.value(CFGR2);
        if (pll_config_locked(old, next, PREDIV, "CFGR2 PREDIV"))
            next = (next & ~PREDIV) | (old & PREDIV);
        regs_.value(CFGR2) = next;
        // PLLXTPRE in CFGR is the same flip-flop as PREDIV bit 0.
        regs_.value(CFGR) = (regs_.value(CFGR) & ~PLLXTPRE) | ((next & 1u) ? PLLXTPRE : 0);
        recompute();
        break;
    }
    default:
        regs_.write(offset, value, size);
        recompute();
        break;
    }
}

std::optional<time_ps> stm32f3_rcc::poll_hint(std::uint32_t offset)
{
    auto earliest = [this](std::initializer_list<osc_id> ids) -> std::optional<time_ps> {
        std::optional<time_ps> t;
        for (osc_id id : ids)
            if (osc_[id].startup.pending() && (!t || osc_[id].startup.when() < *t))
                t = osc_[id].startup.when();
        return t;
    };
    switch (offset & ~3u) {
    case CR: return earliest({hsi, hse, pll});
    case CSR: return earliest({lsi});
    case CIR: return earliest({hsi, hse, pll, lsi, hsi14});
    case CR2: return f0_ ? earliest({hsi14}) : std::nullopt;
    case CFGR:
        if (switch_event_.pending())
            return switch_event_.when();
        // A switch waiting for its source: the source's ready time comes first.
        if (static_cast<source>(regs_.value(CFGR) & SW) != sws_)
            return earliest({hsi, hse, pll});
        return std::nullopt;
    default: return std::nullopt;
    }
}

// ---- behaviour ----

bool stm32f3_rcc::uses(source s) const
{
    const bool pll_from_hse = (regs_.value(CFGR) & PLLSRC) != 0;
    switch (s) {
    case source::hsi: return sws_ == source::hsi || (sws_ == source::pll && !pll_from_hse);
    case source::hse: return sws_ == source::hse || (sws_ == source::pll && pll_from_hse);
    case source::pll: return sws_ == source::pll;
    }
    return false;
}

void stm32f3_rcc::write_cr(std::uint32_t next)
{
    const std::uint32_t old = regs_.value(CR);
    // A switch away from the clock being turned off completes first: the
    // target is ready and the switch takes only a few cycles.
    settle_pending_switch();
    if (((old ^ next) & HSEBYP) && (old & HSEON)) {
        board_.warn("RCC_CR: HSEBYP changed while HSEON is set; the manual allows it only with the HSE off: ignored");
        next = (next & ~HSEBYP) | (old & HSEBYP);
    }
    struct guard {
        std::uint32_t bit;
        source s;
        const char* name;
    };
    for (const guard& g : {guard{HSION, source::hsi, "HSION"}, guard{HSEON, source::hse, "HSEON"},
                           guard{PLLON, source::pll, "PLLON"}}) {
        if ((old & g.bit) && !(next & g.bit) && uses(g.s)) {
            board_.warn(std::string("RCC_CR: ") + g.name + " cannot be cleared while the system clock runs from it: ignored");
            next |= g.bit;
        }
    }
    regs_.value(CR) = next;
    update_oscillators();
    recompute();
}

bool stm32f3_rcc::pll_config_locked(std::uint32_t old_v, std::uint32_t new_v, std::uint32_t mask, const char* reg)
{
    if (!((old_v ^ new_v) & mask) || !(regs_.value(CR) & PLLON))
        return false;
    board_.warn(std::string("RCC_") + reg + " written while the PLL is on; it can change only with PLLON clear: ignored");
    return true;
}

void stm32f3_rcc::write_cfgr(std::uint32_t next)
{
    const std::uint32_t old = regs_.value(CFGR);
    if ((next & SW) == SW)
        throw bus_error("write to " + regs_.describe(CFGR) + ": SW = 11 is not allowed");
    constexpr std::uint32_t pll_fields = PLLSRC | PLLXTPRE | PLLMUL;
    if (pll_config_locked(old, next, pll_fields, "CFGR PLLSRC/PLLXTPRE/PLLMUL"))
        next = (next & ~pll_fields) | (old & pll_fields);
    regs_.value(CFGR) = next;
    regs_.value(CFGR2) = (regs_.value(CFGR2) & ~1u) | ((next & PLLXTPRE) ? 1u : 0u);
    if ((old ^ next) & SW)
        start_switch();
    update_oscillators();  // PLLSRC may have changed the PLL's input
    recompute();
}

void stm32f3_rcc::write_cir(std::uint32_t value)
{
    const std::uint32_t ready = f0_ ? F0_READY_FLAGS : F3_READY_FLAGS;
    std::uint32_t& cir = regs_.value(CIR);
    cir = (cir & ~(ready << 8)) | (value & (ready << 8));
    cir &= ~((value >> 16) & ready);  // xxxRDYC clear their flags
    if (value & 0x800000u)
        cir &= ~0x80u;  // CSSC
    update_irq();
}

void stm32f3_rcc::write_csr(std::uint32_t next)
{
    std::uint32_t& csr = regs_.value(CSR);
    if (next & RMVF)
        next &= ~RESET_FLAGS;
    csr = next & ~RMVF;
    update_oscillators();
}

void stm32f3_rcc::write_cr2(std::uint32_t next)
{
    regs_.value(CR2) = next;
    update_oscillators();
}

void stm32f3_rcc::write_reset_register(std::uint32_t offset, std::uint32_t next)
{
    std::uint32_t& reg = regs_.value(offset);
    const std::uint32_t rising = next & ~reg;
    reg = next;
    for (auto& h : reset_hooks_)
        if (gates_[h.gate].reset_reg == offset && (rising & (1u << gates_[h.gate].bit)))
            h.fn();
}

clock_control::gate_id stm32f3_rcc::find_gate(const gate_description& gate)
{
    struct bus_regs {
        std::string_view name;
        std::uint32_t enable, reset;
    };
    static constexpr bus_regs buses[] = {{"AHBENR", AHBENR, AHBRSTR}, {"APB1ENR", APB1ENR, APB1RSTR},
                                         {"APB2ENR", APB2ENR, APB2RSTR}};
    for (const auto& r : buses)
        if (r.name == gate.reg) {
            gates_.push_back({r.enable, r.reset, gate.bit});
            return static_cast<gate_id>(gates_.size() - 1);
        }
    throw std::logic_error("RCC has no enable register " + std::string(gate.reg) + " for " + std::string(gate.name));
}

bool stm32f3_rcc::gate_open(gate_id gate) const
{
    const gate_bits& g = gates_[gate];
    return (regs_.value(g.enable_reg) >> g.bit) & 1u;
}

void stm32f3_rcc::on_gate_reset(gate_id gate, std::function<void()> fn) { reset_hooks_.push_back({gate, std::move(fn)}); }

bool stm32f3_rcc::osc_wanted(osc_id id) const
{
    const std::uint32_t cr = regs_.value(CR);
    switch (id) {
    case hsi: return cr & HSION;
    case hse: return (cr & HSEON) && board_.options().hse_present;
    case pll: {
        if (!(cr & PLLON))
            return false;
        return (regs_.value(CFGR) & PLLSRC) ? osc_[hse].ready : osc_[hsi].ready;
    }
    case lsi: return regs_.value(CSR) & LSION;
    // HSI14DIS clear lets the ADC start it too; no ADC is modelled, so only HSI14ON counts
    case hsi14: return f0_ && (regs_.value(CR2) & HSI14ON);
    default: return false;
    }
}

void stm32f3_rcc::update_oscillators()
{
    for (unsigned i = 0; i < osc_count; ++i) {
        const auto id = static_cast<osc_id>(i);
        oscillator& o = osc_[id];
        const bool want = osc_wanted(id);
        if (!want) {
            o.startup.cancel();
            o.ready = false;
            continue;
        }
        if (o.ready || o.startup.pending())
            continue;
        time_ps startup = 0;
        switch (id) {
        case hsi: startup = timing_.hsi_startup; break;
        case hse:
            // An external clock in bypass needs no oscillator to build up.
            startup = (regs_.value(CR) & HSEBYP) ? cycles(6, hse_hz_) : timing_.hse_startup;
            break;
        case pll: startup = timing_.pll_lock; break;
        case lsi: startup = timing_.lsi_startup; break;
        case hsi14: startup = timing_.hsi14_startup; break;
        default: break;
        }
        o.startup.arm_after(startup, [this, id] { became_ready(id); });
    }
}

void stm32f3_rcc::became_ready(osc_id id)
{
    osc_[id].ready = true;
    // xxxRDYF rise only with their interrupt enabled.
    static constexpr unsigned flag_bit[osc_count] = {2, 3, 4, 0, 5};
    std::uint32_t& cir = regs_.value(CIR);
    if (cir & (1u << (flag_bit[id] + 8)))
        cir |= 1u << flag_bit[id];
    update_oscillators();  // the PLL may have been waiting for its input
    if (static_cast<source>(regs_.value(CFGR) & SW) != sws_ && !switch_event_.pending())
        start_switch();
    recompute();
    update_irq();
}

bool stm32f3_rcc::source_ready(source s) const
{
    switch (s) {
    case source::hsi: return osc_[hsi].ready;
    case source::hse: return osc_[hse].ready;
    case source::pll: return osc_[pll].ready;
    }
    return false;
}

void stm32f3_rcc::start_switch()
{
    switch_event_.cancel();
    const auto target = static_cast<source>(regs_.value(CFGR) & SW);
    if (target == sws_ || !source_ready(target))
        return;  // done, or happens once the source is ready
    auto freq = [this](source s) -> std::uint64_t {
        return s == source::hsi ? hsi_hz : s == source::hse ? hse_hz_ : pll_output();
    };
    switch_event_.arm_after(cycles(timing_.switch_cycles, freq(sws_)) + cycles(timing_.switch_cycles, freq(target)),
                            [this] { finish_switch(); });
}

void stm32f3_rcc::finish_switch()
{
    const auto target = static_cast<source>(regs_.value(CFGR) & SW);
    if (source_ready(target))
        sws_ = target;
    recompute();
}

void stm32f3_rcc::settle_pending_switch()
{
    if (!switch_event_.pending())
        return;
    switch_event_.cancel();
    finish_switch();
}

std::uint64_t stm32f3_rcc::pll_output() const
{
    if (!osc_[pll].ready)
        return 0;
    const std::uint32_t cfgr = regs_.value(CFGR);
    const std::uint64_t in = (cfgr & PLLSRC) ? hse_hz_ / ((regs_.value(CFGR2) & PREDIV) + 1) : hsi_hz / 2;
    const std::uint64_t mul = std::min<std::uint64_t>(((cfgr & PLLMUL) >> 18) + 2, 16);
    return in * mul;
}

void stm32f3_rcc::recompute()
{
    const std::uint32_t cfgr = regs_.value(CFGR);
    clocks c;
    switch (sws_) {
    case source::hsi: c.sysclk = hsi_hz; break;
    case source::hse: c.sysclk = hse_hz_; break;
    case source::pll: c.sysclk = pll_output(); break;
    }
    c.hclk = c.sysclk / ahb_divider((cfgr & HPRE) >> 4);
    const unsigned d1 = apb_divider((cfgr & PPRE1) >> 8), d2 = apb_divider((cfgr & PPRE2) >> 11);
    if (f0_) {
        c.pclk1 = c.hclk / d1;
        c.tim1 = d1 == 1 ? c.pclk1 : 2 * c.pclk1;
        c.hsi14 = osc_[hsi14].ready ? hsi14_hz : 0;
        switch (regs_.value(CFGR3) & 3u) {
        case 0: c.usart1 = c.pclk1; break;
        case 1: c.usart1 = c.sysclk; break;
        case 2: c.usart1 = 0; break;  // LSE: not fitted
        default: c.usart1 = osc_[hsi].ready ? hsi_hz : 0; break;
        }
        publish(c);
        return;
    }
    c.pclk1 = c.hclk / d1;
    c.pclk2 = c.hclk / d2;
    c.tim1 = d1 == 1 ? c.pclk1 : 2 * c.pclk1;
    c.tim2 = d2 == 1 ? c.pclk2 : 2 * c.pclk2;
    const std::uint32_t pres = (regs_.value(CFGR2) & ADC12PRES) >> 4;
    c.adc12 = (pres & 0x10) ? pll_output() / adc_divider(pres) : 0;
    switch ((regs_.value(CFGR3) >> 16) & 3u) {
    case 0: c.usart2 = c.pclk1; break;
    case 1: c.usart2 = c.sysclk; break;
    case 2: c.usart2 = 0; break;  // LSE: not fitted
    default: c.usart2 = osc_[hsi].ready ? hsi_hz : 0; break;
    }

    publish(c);
}

void stm32f3_rcc::publish(const clocks& c)
{
    // Beyond the datasheet's limits the chip misbehaves in ways we do not
    // model. A reconfiguration passes through such states for a few cycles
    // (prescaler cleared before the switch back to HSI): only a lasting one counts.
    const std::uint64_t max_sysclk = f0_ ? 48'000'000 : 72'000'000, max_pclk1 = f0_ ? 48'000'000 : 36'000'000;
    if ((c.sysclk > max_sysclk || c.pclk1 > max_pclk1) && !limit_check_.pending())
        limit_check_.arm_after(us(10), [this, max_sysclk, max_pclk1] {
            if (last_.sysclk > max_sysclk && !warned_sysclk_) {
                warned_sysclk_ = true;
                board_.warn("RCC: SYSCLK " + mhz(last_.sysclk) + " exceeds the " + std::to_string(max_sysclk / 1'000'000) +
                            " MHz maximum");
            }
            if (last_.pclk1 > max_pclk1 && !warned_pclk1_) {
                warned_pclk1_ = true;
                board_.warn(std::string("RCC: ") + (f0_ ? "PCLK " : "PCLK1 ") + mhz(last_.pclk1) + " exceeds the " +
                            std::to_string(max_pclk1 / 1'000'000) + (f0_ ? " MHz maximum of the APB" : " MHz maximum of APB1"));
            }
        });
    if (published_ && c == last_)
        return;
    published_ = true;
    last_ = c;
    if (f0_) {
        board_.publish_clocks({{"SYSCLK", c.sysclk},
                               {"HCLK", c.hclk},
                               {"PCLK", c.pclk1},
                               {"TIMPCLK", c.tim1},
                               {"USART1", c.usart1},
                               {"HSI14", c.hsi14}});
        return;
    }
    board_.publish_clocks({{"SYSCLK", c.sysclk},
                           {"HCLK", c.hclk},
                           {"PCLK1", c.pclk1},
                           {"PCLK2", c.pclk2},
                           {"TIMPCLK1", c.tim1},
                           {"TIMPCLK2", c.tim2},
                           {"ADC12", c.adc12},
                           {"USART2", c.usart2}});
}

void stm32f3_rcc::update_irq()
{
    const std::uint32_t cir = regs_.value(CIR);
    board_.set_irq(irq_, (cir & (f0_ ? F0_READY_FLAGS : F3_READY_FLAGS)) != 0);  // CSSF goes to the NMI, not modelled
}

}  // namespace vboard
