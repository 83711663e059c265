#include "models/stm32f4_rcc.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace vboard {
namespace {

constexpr std::uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, CIR = 0x0C, AHB1RSTR = 0x10, AHB2RSTR = 0x14,
                        APB1RSTR = 0x20, APB2RSTR = 0x24, AHB1ENR = 0x30, AHB2ENR = 0x34, APB1ENR = 0x40,
                        APB2ENR = 0x44, BDCR = 0x70, CSR = 0x74, DCKCFGR = 0x8C;

// CR (PLLI2S is not modelled)
constexpr std::uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSITRIM = 0x1Fu << 3, HSICAL = 0xFFu << 8,
                        HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18, CSSON = 1u << 19,
                        PLLON = 1u << 24, PLLRDY = 1u << 25;
// PLLCFGR
constexpr std::uint32_t PLLM = 0x3Fu, PLLN = 0x1FFu << 6, PLLP = 3u << 16, PLLSRC = 1u << 22, PLLQ = 0xFu << 24;
constexpr std::uint32_t PLL_FIELDS = PLLM | PLLN | PLLP | PLLSRC | PLLQ;
// CFGR: MCO1/MCO2 and I2SSRC drive a pin or a block nobody models: not accepted.
constexpr std::uint32_t SW = 3u << 0, SWS = 3u << 2, HPRE = 0xFu << 4, PPRE1 = 7u << 10, PPRE2 = 7u << 13,
                        RTCPRE = 0x1Fu << 16;
// CIR: ready flags (LSI, LSE, HSI, HSE, PLL, PLLI2S), CSSF; their enables; their clear bits
constexpr std::uint32_t CIR_FLAGS = 0x3Fu, CSSF = 1u << 7, CIR_IE = 0x3Fu << 8, CIR_CLEAR = 0x3Fu << 16,
                        CSSC = 1u << 23;
// CSR
constexpr std::uint32_t LSION = 1u << 0, LSIRDY = 1u << 1, RMVF = 1u << 24, RESET_FLAGS = 0xFE000000u;
// DCKCFGR
constexpr std::uint32_t TIMPRE = 1u << 24;

constexpr std::uint64_t hsi_hz = 16'000'000;
constexpr std::uint64_t max_sysclk = 84'000'000, max_pclk1 = 42'000'000, max_pclk2 = 84'000'000;

constexpr std::uint32_t bits(std::initializer_list<unsigned> positions)
{
    std::uint32_t m = 0;
    for (unsigned p : positions)
        m |= 1u << p;
    return m;
}

// The enable (or reset) bits of one bus that the chip lists.
std::uint32_t listed_bits(std::span<const gate_description> gates, std::string_view reg, bool reset)
{
    std::uint32_t m = 0;
    for (const auto& g : gates)
        if (g.reg == reg && (!reset || g.resettable))
            m |= 1u << g.bit;
    return m;
}

register_decl bus_register(std::uint32_t offset, const char* name, std::span<const gate_description> gates,
                           std::string_view enable_reg, bool reset)
{
    const std::uint32_t m = listed_bits(gates, enable_reg, reset);
    return {offset, name, 0, m, m};
}

unsigned ahb_divider(std::uint32_t hpre)
{
    static constexpr unsigned table[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : table[hpre - 8];
}

unsigned apb_divider(std::uint32_t ppre) { return ppre < 4 ? 1 : 1u << (ppre - 3); }

// "26.88 MHz", "0.32 MHz", "84 MHz"
std::string mhz(std::uint64_t hz)
{
    std::string s = std::to_string(hz / 1'000'000);
    std::string frac = std::to_string(1000 + hz / 1000 % 1000).substr(1);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty())
        s += "." + frac;
    return s + " MHz";
}

}  // namespace

stm32f4_rcc::stm32f4_rcc(board& b, const block_description& block, std::span<const gate_description> gates,
                         stm32f4_rcc_timing timing)
    : register_block(register_file(std::string(block.name), block.base,
                                   {
                                       {CR, "CR", 0x00000083, HSION | HSITRIM | HSEON | HSEBYP | CSSON | PLLON,
                                        HSION | HSIRDY | HSITRIM | HSICAL | HSEON | HSERDY | HSEBYP | CSSON | PLLON |
                                            PLLRDY},
                                       // M 16, N 192, P 2, Q 4, from HSI; bit 29 is reserved and reads 1
                                       {PLLCFGR, "PLLCFGR", 0x24003010, PLL_FIELDS, PLL_FIELDS | 1u << 29},
                                       {CFGR, "CFGR", 0, SW | HPRE | PPRE1 | PPRE2 | RTCPRE,
                                        SW | SWS | HPRE | PPRE1 | PPRE2 | RTCPRE},
                                       {CIR, "CIR", 0, CIR_IE, CIR_FLAGS | CSSF | CIR_IE | CIR_CLEAR | CSSC},
                                       bus_register(AHB1RSTR, "AHB1RSTR", gates, "AHB1ENR", true),
                                       bus_register(AHB2RSTR, "AHB2RSTR", gates, "AHB2ENR", true),
                                       bus_register(APB1RSTR, "APB1RSTR", gates, "APB1ENR", true),
                                       bus_register(APB2RSTR, "APB2RSTR", gates, "APB2ENR", true),
                                       bus_register(AHB1ENR, "AHB1ENR", gates, "AHB1ENR", false),
                                       bus_register(AHB2ENR, "AHB2ENR", gates, "AHB2ENR", false),
                                       bus_register(APB1ENR, "APB1ENR", gates, "APB1ENR", false),
                                       bus_register(APB2ENR, "APB2ENR", gates, "APB2ENR", false),
                                       // No LSE crystal is modelled: LSEON is stored, LSERDY never rises.
                                       {BDCR, "BDCR", 0, bits({0, 2, 8, 9, 15, 16}), bits({0, 1, 2, 8, 9, 15, 16})},
                                       // POR, PIN and BOR reset flags after power-on
                                       {CSR, "CSR", 0x0E000000, LSION | RMVF, LSION | LSIRDY | RMVF | RESET_FLAGS},
                                       {DCKCFGR, "DCKCFGR", 0, TIMPRE, TIMPRE},
                                   }),
                     std::nullopt),
      board_(b), hse_hz_(block.param("hse_hz").value_or(8'000'000)), timing_(timing),
      osc_{{{timed_event(b.sched())}, {timed_event(b.sched())}, {timed_event(b.sched())}, {timed_event(b.sched())}}},
      switch_event_(b.sched()), irq_(block.irq()), limit_check_(b.sched())
{
    osc_[hsi].ready = true;  // running out of reset
    recompute();
}

// ---- register access ----

std::uint32_t stm32f4_rcc::read_word(std::uint32_t word)
{
    switch (word) {
    case CR: {
        std::uint32_t v = regs_.value(CR) & ~(HSIRDY | HSERDY | PLLRDY);
        if (osc_[hsi].ready) v |= HSIRDY;
        if (osc_[hse].ready) v |= HSERDY;
        if (osc_[pll].ready) v |= PLLRDY;
        return v;
    }
    case CFGR: return (regs_.value(CFGR) & ~SWS) | (static_cast<std::uint32_t>(sws_) << 2);
    case CSR: return (regs_.value(CSR) & ~LSIRDY) | (osc_[lsi].ready ? LSIRDY : 0);
    default: return regs_.value(word);
    }
}

void stm32f4_rcc::write_word(const reg_write& w)
{
    switch (w.word) {
    case CR: write_cr(w.next); break;
    case CFGR: write_cfgr(w.next); break;
    case CIR: write_cir(w); break;
    case PLLCFGR:
        if (((w.next ^ regs_.value(PLLCFGR)) & PLL_FIELDS) && (regs_.value(CR) & PLLON)) {
            board_.warn("RCC_PLLCFGR written while the PLL is on; it can change only with PLLON clear: ignored");
            break;
        }
        regs_.value(PLLCFGR) = w.next;
        update_oscillators();  // PLLSRC may have changed the PLL's input
        recompute();
        break;
    case CSR: {
        std::uint32_t next = w.next;
        if (next & RMVF)
            next &= ~RESET_FLAGS;
        regs_.value(CSR) = next & ~RMVF;
        update_oscillators();
        break;
    }
    case AHB1RSTR:
    case AHB2RSTR:
    case APB1RSTR:
    case APB2RSTR: {
        const std::uint32_t rising = w.next & ~regs_.value(w.word);
        regs_.value(w.word) = w.next;
        for (auto& h : reset_hooks_)
            if (gates_[h.gate].reset_reg == w.word && (rising & (1u << gates_[h.gate].bit)))
                h.fn();
        break;
    }
    default:
        regs_.value(w.word) = w.next;
        recompute();
        break;
    }
}

std::optional<time_ps> stm32f4_rcc::poll_hint(std::uint32_t offset)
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
    case CIR: return earliest({hsi, hse, pll, lsi});
    case CFGR:
        if (switch_event_.pending())
            return switch_event_.when();
        if (static_cast<source>(regs_.value(CFGR) & SW) != sws_)
            return earliest({hsi, hse, pll});
        return std::nullopt;
    default: return std::nullopt;
    }
}

// ---- behaviour ----

bool stm32f4_rcc::uses(source s) const
{
    const bool pll_from_hse = (regs_.value(PLLCFGR) & PLLSRC) != 0;
    switch (s) {
    case source::hsi: return sws_ == source::hsi || (sws_ == source::pll && !pll_from_hse);
    case source::hse: return sws_ == source::hse || (sws_ == source::pll && pll_from_hse);
    case source::pll: return sws_ == source::pll;
    }
    return false;
}

void stm32f4_rcc::write_cr(std::uint32_t next)
{
    const std::uint32_t old = regs_.value(CR);
    // A switch away from a clock being turned off completes first.
    if (switch_event_.pending()) {
        switch_event_.cancel();
        finish_switch();
    }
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
    if ((next & PLLON) && !(old & PLLON)) {
        // Field values the manual calls a wrong configuration: the PLL would not run at all.
        const std::uint32_t cfg = regs_.value(PLLCFGR);
        const std::uint32_t m = cfg & PLLM, n = (cfg & PLLN) >> 6, q = (cfg & PLLQ) >> 24;
        if (m < 2 || n < 2 || n > 432 || q < 2)
            throw bus_error("RCC_CR: PLLON with RCC_PLLCFGR " + hex32(cfg) + " (PLLM " + std::to_string(m) +
                            ", PLLN " + std::to_string(n) + ", PLLQ " + std::to_string(q) +
                            "): a wrong configuration (PLLM 2-63, PLLN 2-432, PLLQ 2-15)");
    }
    regs_.value(CR) = next;
    update_oscillators();
    recompute();
}

void stm32f4_rcc::write_cfgr(std::uint32_t next)
{
    const std::uint32_t old = regs_.value(CFGR);
    if ((next & SW) == SW)
        throw bus_error("write to " + regs_.describe(CFGR) + ": SW = 11 is not allowed");
    regs_.value(CFGR) = next;
    if ((old ^ next) & SW)
        start_switch();
    recompute();
}

void stm32f4_rcc::write_cir(const reg_write& w)
{
    std::uint32_t& cir = regs_.value(CIR);
    cir = (cir & ~CIR_IE) | (w.next & CIR_IE);
    cir &= ~((w.incoming & CIR_CLEAR) >> 16);  // xxxRDYC clear their flags
    if (w.incoming & CSSC)
        cir &= ~CSSF;
    update_irq();
}

clock_control::gate_id stm32f4_rcc::find_gate(const gate_description& gate)
{
    struct bus_regs {
        std::string_view name;
        std::uint32_t enable, reset;
    };
    static constexpr bus_regs buses[] = {{"AHB1ENR", AHB1ENR, AHB1RSTR}, {"AHB2ENR", AHB2ENR, AHB2RSTR},
                                         {"APB1ENR", APB1ENR, APB1RSTR}, {"APB2ENR", APB2ENR, APB2RSTR}};
    for (const auto& r : buses)
        if (r.name == gate.reg) {
            gates_.push_back({r.enable, r.reset, gate.bit});
            return static_cast<gate_id>(gates_.size() - 1);
        }
    throw std::logic_error("RCC has no enable register " + std::string(gate.reg) + " for " + std::string(gate.name));
}

bool stm32f4_rcc::gate_open(gate_id gate) const
{
    const gate_bits& g = gates_[gate];
    return (regs_.value(g.enable_reg) >> g.bit) & 1u;
}

void stm32f4_rcc::on_gate_reset(gate_id gate, std::function<void()> fn) { reset_hooks_.push_back({gate, std::move(fn)}); }

bool stm32f4_rcc::osc_wanted(osc_id id) const
{
    const std::uint32_t cr = regs_.value(CR);
    switch (id) {
    case hsi: return cr & HSION;
    case hse: return (cr & HSEON) && board_.options().hse_present;
    case pll:
        if (!(cr & PLLON))
            return false;
        return (regs_.value(PLLCFGR) & PLLSRC) ? osc_[hse].ready : osc_[hsi].ready;
    case lsi: return regs_.value(CSR) & LSION;
    default: return false;
    }
}

void stm32f4_rcc::update_oscillators()
{
    for (unsigned i = 0; i < osc_count; ++i) {
        const auto id = static_cast<osc_id>(i);
        oscillator& o = osc_[id];
        if (!osc_wanted(id)) {
            o.startup.cancel();
            o.ready = false;
            continue;
        }
        if (o.ready || o.startup.pending())
            continue;
        time_ps startup = 0;
        switch (id) {
        case hsi: startup = timing_.hsi_startup; break;
        // An external clock in bypass needs no oscillator to build up.
        case hse: startup = (regs_.value(CR) & HSEBYP) ? cycles(6, hse_hz_) : timing_.hse_startup; break;
        case pll: startup = timing_.pll_lock; break;
        case lsi: startup = timing_.lsi_startup; break;
        default: break;
        }
        o.startup.arm_after(startup, [this, id] { became_ready(id); });
    }
}

void stm32f4_rcc::became_ready(osc_id id)
{
    osc_[id].ready = true;
    if (id == pll)
        check_pll_ranges();
    // xxxRDYF rise only with their interrupt enabled: HSI 2, HSE 3, PLL 4, LSI 0.
    static constexpr unsigned flag_bit[osc_count] = {2, 3, 4, 0};
    std::uint32_t& cir = regs_.value(CIR);
    if (cir & (1u << (flag_bit[id] + 8)))
        cir |= 1u << flag_bit[id];
    update_oscillators();  // the PLL may have been waiting for its input
    if (static_cast<source>(regs_.value(CFGR) & SW) != sws_ && !switch_event_.pending())
        start_switch();
    recompute();
    update_irq();
}

// Outside its ranges the real VCO may run at another frequency or not lock;
// the model locks it at the arithmetic's value and says so.
void stm32f4_rcc::check_pll_ranges()
{
    const std::uint32_t cfg = regs_.value(PLLCFGR);
    const bool from_hse = cfg & PLLSRC;
    const std::uint64_t src = from_hse ? hse_hz_ : hsi_hz, m = cfg & PLLM, n = (cfg & PLLN) >> 6;
    const std::uint64_t in = src / m, vco = src * n / m;
    const std::uint64_t p = 2 * (((cfg & PLLP) >> 16) + 1);
    const std::string gives = "; the model locks it anyway: SYSCLK from the PLL " + mhz(vco / p);
    if (in < 1'000'000 || in > 2'000'000)
        board_.warn("RCC: PLL input " + mhz(in) + " (" + (from_hse ? "HSE " : "HSI ") + mhz(src) + " / PLLM " +
                    std::to_string(m) + ") is outside the VCO's 1 to 2 MHz" + gives);
    if (vco < 192'000'000 || vco > 432'000'000)
        board_.warn("RCC: PLL VCO " + mhz(vco) + " (x PLLN " + std::to_string(n) + ") is outside 192 to 432 MHz" +
                    gives);
}

std::uint64_t stm32f4_rcc::pll_vco() const
{
    if (!osc_[pll].ready)
        return 0;
    const std::uint32_t cfg = regs_.value(PLLCFGR);
    const std::uint64_t src = (cfg & PLLSRC) ? hse_hz_ : hsi_hz;
    return src * ((cfg & PLLN) >> 6) / (cfg & PLLM);
}

bool stm32f4_rcc::source_ready(source s) const
{
    return osc_[s == source::hsi ? hsi : s == source::hse ? hse : pll].ready;
}

std::uint64_t stm32f4_rcc::source_hz(source s) const
{
    switch (s) {
    case source::hsi: return hsi_hz;
    case source::hse: return hse_hz_;
    case source::pll: return pll_vco() / (2 * (((regs_.value(PLLCFGR) & PLLP) >> 16) + 1));
    }
    return 0;
}

void stm32f4_rcc::start_switch()
{
    switch_event_.cancel();
    const auto target = static_cast<source>(regs_.value(CFGR) & SW);
    if (target == sws_ || !source_ready(target))
        return;  // done, or happens once the source is ready
    switch_event_.arm_after(cycles(timing_.switch_cycles, source_hz(sws_)) +
                                cycles(timing_.switch_cycles, source_hz(target)),
                            [this] { finish_switch(); });
}

void stm32f4_rcc::finish_switch()
{
    const auto target = static_cast<source>(regs_.value(CFGR) & SW);
    if (source_ready(target))
        sws_ = target;
    recompute();
}

void stm32f4_rcc::recompute()
{
    const std::uint32_t cfgr = regs_.value(CFGR);
    clocks c;
    c.sysclk = source_hz(sws_);
    c.hclk = c.sysclk / ahb_divider((cfgr & HPRE) >> 4);
    const unsigned d1 = apb_divider((cfgr & PPRE1) >> 10), d2 = apb_divider((cfgr & PPRE2) >> 13);
    c.pclk1 = c.hclk / d1;
    c.pclk2 = c.hclk / d2;
    // Timers run at twice a divided APB clock, or with TIMPRE at HCLK up to a
    // divider of 4 and four times PCLK beyond.
    auto timer_clock = [&](unsigned d, std::uint64_t pclk) -> std::uint64_t {
        if (regs_.value(DCKCFGR) & TIMPRE)
            return d <= 4 ? c.hclk : 4 * pclk;
        return d == 1 ? pclk : 2 * pclk;
    };
    c.tim1 = timer_clock(d1, c.pclk1);
    c.tim2 = timer_clock(d2, c.pclk2);
    const std::uint32_t q = (regs_.value(PLLCFGR) & PLLQ) >> 24;
    c.pll48 = q >= 2 ? pll_vco() / q : 0;

    // Beyond the datasheet's limits the chip misbehaves in ways not modelled.
    // A reconfiguration may pass through such a state for a few cycles: only
    // a lasting one counts.
    if ((c.sysclk > max_sysclk || c.pclk1 > max_pclk1 || c.pclk2 > max_pclk2) && !limit_check_.pending())
        limit_check_.arm_after(us(10), [this] {
            const struct {
                std::uint64_t hz, max;
                const char* what;
            } limits[3] = {{last_.sysclk, max_sysclk, "SYSCLK"},
                           {last_.pclk1, max_pclk1, "PCLK1"},
                           {last_.pclk2, max_pclk2, "PCLK2"}};
            for (unsigned i = 0; i < 3; ++i)
                if (limits[i].hz > limits[i].max && !warned_limit_[i]) {
                    warned_limit_[i] = true;
                    board_.warn(std::string("RCC: ") + limits[i].what + " " + mhz(limits[i].hz) + " exceeds its " +
                                mhz(limits[i].max) + " maximum");
                }
        });
    if (!published_ || !(c == last_)) {
        published_ = true;
        last_ = c;
        board_.publish_clocks({{"SYSCLK", c.sysclk},
                               {"HCLK", c.hclk},
                               {"PCLK1", c.pclk1},
                               {"PCLK2", c.pclk2},
                               {"TIMPCLK1", c.tim1},
                               {"TIMPCLK2", c.tim2},
                               {"PLL48", c.pll48}});
    }
}

void stm32f4_rcc::update_irq()
{
    board_.set_irq(irq_, (regs_.value(CIR) & CIR_FLAGS) != 0);  // CSSF goes to the NMI, not modelled
}

}  // namespace vboard
