#include "models/stm32_gp_timer.h"

namespace vboard {
namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR1 = 0x18,
                        CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C, CCR1 = 0x34, CCR2 = 0x38;
// CR1: direction, centre-aligned counting and UIFREMAP are not modelled
constexpr std::uint32_t CEN = 1u << 0, UDIS = 1u << 1, URS = 1u << 2, OPM = 1u << 3, ARPE = 1u << 7,
                        CKD = 3u << 8;
constexpr std::uint32_t CR1_BITS = CEN | UDIS | URS | OPM | ARPE | CKD;
// SMCR: SMS has a fourth bit at 16 on the F3
constexpr std::uint32_t SMS = 7u | (1u << 16), TS = 7u << 4, MSM = 1u << 7, SMCR_BITS = SMS | TS | MSM;
constexpr std::uint32_t SMS_RESET = 4, TS_TI2FP2 = 6u << 4;
// DIER and SR
constexpr std::uint32_t UIE = 1u << 0, CC1IE = 1u << 1, CC2IE = 1u << 2, TIE = 1u << 6;
constexpr std::uint32_t UIF = 1u << 0, CC1IF = 1u << 1, CC2IF = 1u << 2, TIF = 1u << 6, CC1OF = 1u << 9,
                        CC2OF = 1u << 10;
constexpr std::uint32_t SR_FLAGS = UIF | CC1IF | CC2IF | TIF | CC1OF | CC2OF;
// Every flag TIM2's SR has, channels 3 and 4 included: writing 1 keeps a flag
constexpr std::uint32_t SR_ALL = 0x1E5Fu;
constexpr std::uint32_t UG = 1u << 0;
// CCMR1 in input mode, per channel (channel 2 is 8 bits up)
constexpr std::uint32_t CCS = 3u, ICPSC = 3u << 2, ICF = 15u << 4;
constexpr std::uint32_t CCS_TI_OWN = 1, CCS_TI_OTHER = 2;
// CCER, per channel (channel 2 is 4 bits up)
constexpr std::uint32_t CCE = 1u << 0, CCP = 1u << 1, CCNP = 1u << 3;
constexpr std::uint32_t CCER_BITS = (CCE | CCP | CCNP) * 0x11u;

std::uint32_t ccmr_field(std::uint32_t ccmr, unsigned ch) { return (ccmr >> (8 * ch)) & 0xFFu; }
std::uint32_t ccer_field(std::uint32_t ccer, unsigned ch) { return (ccer >> (4 * ch)) & 0xFu; }

}  // namespace

stm32_gp_timer::stm32_gp_timer(board& b, clock_gate gate, stm32_gp_timer_wiring wiring)
    : register_block(register_file(wiring.name, wiring.base,
            {
                {CR1, "CR1", 0, CR1_BITS, CR1_BITS},
                {CR2, "CR2", 0, 0, 0},  // TRGO, TI1S, DMA: nothing to drive
                {SMCR, "SMCR", 0, SMCR_BITS, SMCR_BITS},
                {DIER, "DIER", 0, UIE | CC1IE | CC2IE | TIE, UIE | CC1IE | CC2IE | TIE},
                {.offset = SR, .name = "SR", .reset = 0, .writable = 0, .known = SR_ALL, .w0c = SR_FLAGS},
                {EGR, "EGR", 0, 0, UG},  // reads 0
                {CCMR1, "CCMR1", 0, 0xFFFF, 0xFFFF},
                {CCMR2, "CCMR2", 0, 0, 0},
                {CCER, "CCER", 0, CCER_BITS, CCER_BITS},
                {CNT, "CNT", 0, 0xFFFFFFFF, 0xFFFFFFFF},
                {PSC, "PSC", 0, 0xFFFF, 0xFFFF},
                {ARR, "ARR", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                {CCR1, "CCR1", 0, 0, 0xFFFFFFFF},
                {CCR2, "CCR2", 0, 0, 0xFFFFFFFF},
            }),
                     std::move(gate)),
      board_(b), wiring_(std::move(wiring)),
      base_(b, wiring_.counter_bits, [this](stm32_tim_base::update_source s) { on_update(s); }),
      ch2_(b.pin_at(wiring_.ch2_pin))
{
    base_.set_clock(board_.clock(wiring_.kernel_clock));
    board_.on_clock(wiring_.kernel_clock, [this](std::uint64_t hz) { base_.set_clock(hz); });
    gate_->on_reset([this] { reset(); });
    // TI2 sees the pin only while it is switched to CH2; a switch without a
    // level change is heard at the next edge.
    ch2_.observe([this](bool) { ti2_changed(); });
}

void stm32_gp_timer::reset()
{
    regs_.reset();
    base_.reset();
    update_irq();
}

[[noreturn]] void stm32_gp_timer::refuse(std::uint32_t offset, const std::string& why) const
{
    throw bus_error("write to " + regs_.describe(offset) + ": " + why);
}

void stm32_gp_timer::on_update(stm32_tim_base::update_source source)
{
    // URS keeps UG and the slave reset from raising the flag; overflows always do
    if (source == stm32_tim_base::update_source::overflow || !(regs_.value(CR1) & URS)) {
        regs_.value(SR) |= UIF;
        update_irq();
    }
}

void stm32_gp_timer::update_irq()
{
    // UIE, CC1IE, CC2IE and TIE sit where their flags sit in SR
    board_.set_irq(wiring_.irq, (regs_.value(SR) & regs_.value(DIER)) != 0);
}

bool stm32_gp_timer::slave_reset() const
{
    return (regs_.value(SMCR) & SMS) == SMS_RESET;
}

bool stm32_gp_timer::captures_on(unsigned ch, bool rising) const
{
    // Channel 2 direct (CC2S = 01) and channel 1 indirect (CC1S = 10) take TI2
    const std::uint32_t want = ch == 1 ? CCS_TI_OWN : CCS_TI_OTHER;
    const std::uint32_t ccer = ccer_field(regs_.value(CCER), ch);
    if ((ccmr_field(regs_.value(CCMR1), ch) & CCS) != want || !(ccer & CCE))
        return false;
    if (ccer & CCNP)
        return true;  // both edges
    return rising != ((ccer & CCP) != 0);
}

void stm32_gp_timer::take(unsigned ch)
{
    regs_.value(ch == 0 ? CCR1 : CCR2) = base_.counter();
    std::uint32_t& sr = regs_.value(SR);
    const std::uint32_t flag = ch == 0 ? CC1IF : CC2IF;
    if (sr & flag)
        sr |= ch == 0 ? CC1OF : CC2OF;
    sr |= flag;
}

void stm32_gp_timer::ti2_changed()
{
    const bool level = ch2_.af_input(wiring_.ch2_af, false);
    if (level == ti2_)
        return;
    ti2_ = level;
    if (!gate_->clocked())
        return;
    // The count is captured first, then the trigger restarts the counter:
    // on the trigger's own edge CCR2 holds the time since the last restart.
    bool changed = false;
    for (unsigned ch = 0; ch < 2; ++ch) {
        if (captures_on(ch, level)) {
            take(ch);
            changed = true;
        }
    }
    // TI2FP2 has channel 2's polarity
    const bool trigger_rising = !(regs_.value(CCER) & (CCP << 4));
    if (slave_reset() && level == trigger_rising) {
        regs_.value(SR) |= TIF;
        base_.trigger_reset();
        changed = true;
    }
    if (changed)
        update_irq();
}

void stm32_gp_timer::refresh()
{
    std::uint32_t& cr1 = regs_.value(CR1);
    cr1 = (cr1 & ~CEN) | (base_.enabled() ? CEN : 0);  // one-pulse mode clears CEN itself
    regs_.value(CNT) = base_.counter();
}

std::uint32_t stm32_gp_timer::read_word(std::uint32_t word)
{
    const std::uint32_t value = regs_.value(word);
    // Reading a capture register clears its capture flag (not the overcapture)
    if ((word == CCR1 || word == CCR2) && !debugger_read()) {
        regs_.value(SR) &= ~(word == CCR1 ? CC1IF : CC2IF);
        update_irq();
    }
    return value;
}

void stm32_gp_timer::check_ccmr1(std::uint32_t next) const
{
    const std::uint32_t old = regs_.value(CCMR1), ccer = regs_.value(CCER);
    for (unsigned ch = 0; ch < 2; ++ch) {
        const std::uint32_t f = ccmr_field(next, ch);
        const std::string n = std::to_string(ch + 1);
        if (((f ^ ccmr_field(old, ch)) & CCS) && (ccer_field(ccer, ch) & CCE))
            refuse(CCMR1, "CC" + n + "S changes only while channel " + n + " is off (CC" + n + "E = 0)");
        switch (f & CCS) {
        case 0:
            if (f)
                refuse(CCMR1, "channel " + n + " as output compare is not modelled");
            break;
        case 3: refuse(CCMR1, "CC" + n + "S = 11 (capture from TRC) is not modelled");
        default:
            if ((f & CCS) != (ch == 1 ? CCS_TI_OWN : CCS_TI_OTHER))
                refuse(CCMR1, "CC" + n + "S: input TI1 (" + wiring_.name + "_CH1) is not modelled, only TI2");
            if (f & ICPSC)
                refuse(CCMR1, "IC" + n + "PSC: a capture prescaler is not modelled");
            if (f & ICF)
                refuse(CCMR1, "IC" + n + "F: an input filter is not modelled");
        }
    }
}

void stm32_gp_timer::check_ccer(std::uint32_t next) const
{
    const std::uint32_t ccmr = regs_.value(CCMR1);
    for (unsigned ch = 0; ch < 2; ++ch) {
        const std::uint32_t f = ccer_field(next, ch);
        const std::string n = std::to_string(ch + 1);
        if ((f & CCNP) && !(f & CCP))
            refuse(CCER, "CC" + n + "P = 0 with CC" + n + "NP = 1 is reserved");
        if ((f & CCE) && (ccmr_field(ccmr, ch) & CCS) == 0)
            refuse(CCER, "CC" + n + "E on an output channel: output compare is not modelled");
    }
}

void stm32_gp_timer::check_smcr(std::uint32_t next) const
{
    const std::uint32_t sms = next & SMS;
    if (sms != 0 && sms != SMS_RESET)
        refuse(SMCR, "slave mode SMS = " + hex32(sms) + " is not modelled, only reset mode (100)");
    if (sms == SMS_RESET && (next & TS) != TS_TI2FP2)
        refuse(SMCR, "trigger TS = " + std::to_string((next & TS) >> 4) + " is not modelled, only TI2FP2 (110)");
    if (sms == SMS_RESET && (regs_.value(CCER) & (CCNP << 4)))
        refuse(SMCR, "a TI2FP2 trigger on both edges is not modelled");
}

void stm32_gp_timer::write_word(const reg_write& w)
{
    const std::uint32_t next = w.next;
    switch (w.word) {
    case CR1:
        regs_.value(CR1) = next;
        base_.set_one_pulse(next & OPM);
        base_.set_arr_preload(next & ARPE);
        base_.set_update_disabled(next & UDIS);
        base_.set_enabled(next & CEN);
        break;
    case SMCR:
        check_smcr(next);
        regs_.value(SMCR) = next;
        break;
    case DIER:
        regs_.value(DIER) = next;
        update_irq();
        break;
    case SR:  // the flags a written 0 clears are already gone from next
        regs_.value(SR) = next;
        update_irq();
        break;
    case EGR:
        if (w.incoming & UG)
            base_.generate_update();
        break;
    case CCMR1:
        check_ccmr1(next);
        regs_.value(CCMR1) = next;
        break;
    case CCER:
        check_ccer(next);
        regs_.value(CCER) = next;
        if (slave_reset())
            check_smcr(regs_.value(SMCR));
        break;
    case CNT: base_.write_counter(next); break;
    case PSC:
        regs_.value(PSC) = next;
        base_.write_prescaler(next);
        break;
    case ARR:
        regs_.value(ARR) = next;
        base_.write_auto_reload(next);
        break;
    case CCR1:
    case CCR2: refuse(w.offset, "a capture register is read-only while its channel is an input"); break;
    default: break;
    }
}

}  // namespace vboard
