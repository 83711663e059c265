#include "models/stm32f3_adc.h"

#include <algorithm>
#include <cmath>

namespace vboard {
namespace {

constexpr std::uint32_t ISR = 0x00, IER = 0x04, CR = 0x08, CFGR = 0x0C, SMPR1 = 0x14, SMPR2 = 0x18, TR1 = 0x20,
                        TR2 = 0x24, TR3 = 0x28, SQR1 = 0x30, SQR2 = 0x34, SQR3 = 0x38, SQR4 = 0x3C, DR = 0x40,
                        JSQR = 0x4C, OFR1 = 0x60, OFR2 = 0x64, OFR3 = 0x68, OFR4 = 0x6C, JDR1 = 0x80, JDR2 = 0x84,
                        JDR3 = 0x88, JDR4 = 0x8C, AWD2CR = 0xA0, AWD3CR = 0xA4, DIFSEL = 0xB0, CALFACT = 0xB4;
// ISR / IER
constexpr std::uint32_t ADRDY = 1u << 0, EOSMP = 1u << 1, EOC = 1u << 2, EOS = 1u << 3, OVR = 1u << 4;
constexpr std::uint32_t FLAGS = ADRDY | EOSMP | EOC | EOS | OVR;
// CR
constexpr std::uint32_t ADEN = 1u << 0, ADDIS = 1u << 1, ADSTART = 1u << 2, ADSTP = 1u << 4,
                        ADVREGEN = 3u << 28, ADCALDIF = 1u << 30, ADCAL = 1u << 31;
// CFGR: resolution, alignment, trigger select (inert while EXTEN is 0), overrun
// mode, continuous, and watchdog/discontinuous fields that only matter once
// their enables (not accepted) are set.
constexpr std::uint32_t RES = 3u << 3, ALIGN = 1u << 5, EXTSEL = 0xFu << 6, OVRMOD = 1u << 12, CONT = 1u << 13,
                        DISCNUM = 7u << 17, AWD1SGL = 1u << 22, AWD1CH = 0x1Fu << 26;
constexpr std::uint32_t CFGR_KNOWN = RES | ALIGN | EXTSEL | OVRMOD | CONT | DISCNUM | AWD1SGL | AWD1CH;
// Common CCR: DELAY, DMACFG, CKMODE. DUAL, MDMA and the internal channel
// switches need a second ADC or sensors that are not modelled.
constexpr std::uint32_t CKMODE = 3u << 16, CCR_KNOWN = 0xFu << 8 | 1u << 13 | CKMODE;

constexpr unsigned sample_halves[8] = {3, 5, 9, 15, 39, 123, 363, 1203};  // 1.5 .. 601.5 cycles
constexpr unsigned convert_halves[4] = {25, 21, 17, 13};                   // 12.5 .. 6.5 cycles by RES


}  // namespace

std::uint16_t adc_code(double volts)
{
    if (!(volts > 0))
        return 0;
    const double code = std::floor(volts / supply_volts * 4096.0);
    return static_cast<std::uint16_t>(std::min(code, 4095.0));
}

std::string_view stm32f3_adc::channel_pin(unsigned channel) const
{
    return channel < channel_pins_.size() ? std::string_view(channel_pins_[channel]) : std::string_view{};
}

// ---- common block ----

stm32f3_adc::common_block::common_block(stm32f3_adc& adc, std::uint32_t base)
    : adc_(adc), base_(base), regs_("ADC1_2", base,
                       {
                           {0x00, "CSR", 0, 0, 0},
                           {0x08, "CCR", 0, CCR_KNOWN, CCR_KNOWN},
                           {0x0C, "CDR", 0, 0, 0},
                       })
{
}

std::uint32_t stm32f3_adc::common_block::load(std::uint32_t offset, unsigned size, bool actions)
{
    regs_.locate(offset, size, false);
    if (!(actions ? adc_.gate_->admit(false, base_ - adc_.base_ + offset) : adc_.gate_->clocked()))
        return 0;
    if ((offset & ~3u) == 0x00) {
        adc_.sync();
        return narrow(adc_.isr_value(), offset, size);  // master ADC flags; no slave on this chip
    }
    return regs_.read(offset, size);
}

void stm32f3_adc::common_block::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    std::uint32_t next = regs_.merged(offset, value, size);
    if (!adc_.gate_->admit(true, base_ - adc_.base_ + offset))
        return;
    if ((offset & ~3u) == 0x08) {
        const std::uint32_t old = regs_.value(0x08);
        if (((old ^ next) & CKMODE) && adc_.enabled_) {
            adc_.board_.warn("ADC1_2_CCR: CKMODE changed while ADC1 is enabled; the manual allows it only with ADEN clear: ignored");
            next = (next & ~CKMODE) | (old & CKMODE);
        }
        regs_.value(0x08) = next;
    }
}

// ---- ADC1 ----

stm32f3_adc::stm32f3_adc(board& b, clock_gate gate, const block_description& block, std::uint32_t common_base,
                         std::vector<std::string> channel_pins, stm32f3_adc_timing timing)
    : register_block(register_file(std::string(block.name), block.base,
            {
                // writing 1 clears; injected/watchdog flags never rise
                {.offset = ISR, .name = "ISR", .reset = 0, .writable = 0, .known = 0x7FF, .w1c = 0x7FF},
                {IER, "IER", 0, FLAGS, FLAGS},
                {CR, "CR", 0x20000000, ADVREGEN | ADCALDIF, ADEN | ADDIS | ADSTART | ADSTP | ADVREGEN | ADCALDIF | ADCAL},
                {CFGR, "CFGR", 0, CFGR_KNOWN, CFGR_KNOWN},
                {SMPR1, "SMPR1", 0, 0x3FFFFFF8, 0x3FFFFFF8},
                {SMPR2, "SMPR2", 0, 0x07FFFFFF, 0x07FFFFFF},
                {TR1, "TR1", 0x0FFF0000, 0x0FFF0FFF, 0x0FFF0FFF},
                {TR2, "TR2", 0x00FF0000, 0x00FF00FF, 0x00FF00FF},
                {TR3, "TR3", 0x00FF0000, 0x00FF00FF, 0x00FF00FF},
                {SQR1, "SQR1", 0, 0x1F7DF7CF, 0x1F7DF7CF},
                {SQR2, "SQR2", 0, 0x1F7DF7DF, 0x1F7DF7DF},
                {SQR3, "SQR3", 0, 0x1F7DF7DF, 0x1F7DF7DF},
                {SQR4, "SQR4", 0, 0x000007DF, 0x000007DF},
                {DR, "DR", 0, 0, 0},
                {JSQR, "JSQR", 0, 0, 0},
                {OFR1, "OFR1", 0, 0, 0},
                {OFR2, "OFR2", 0, 0, 0},
                {OFR3, "OFR3", 0, 0, 0},
                {OFR4, "OFR4", 0, 0, 0},
                {JDR1, "JDR1", 0, 0, 0},
                {JDR2, "JDR2", 0, 0, 0},
                {JDR3, "JDR3", 0, 0, 0},
                {JDR4, "JDR4", 0, 0, 0},
                {AWD2CR, "AWD2CR", 0, 0x7FFFE, 0x7FFFE},
                {AWD3CR, "AWD3CR", 0, 0x7FFFE, 0x7FFFE},
                {DIFSEL, "DIFSEL", 0, 0, 0},
                {CALFACT, "CALFACT", 0, 0x007F007F, 0x007F007F},
            }),
                     std::move(gate)),
      board_(b), timing_(timing), base_(block.base), irq_(block.irq()), kernel_clock_(block.clock("kernel")),
      bus_clock_(block.clock("bus")), channel_pins_(std::move(channel_pins)),
      ready_event_(b.sched()), cal_event_(b.sched()), conv_event_(b.sched()),
      common_(*this, common_base)
{
    gate_->on_reset([this] { reset(); });
}

std::uint64_t stm32f3_adc::adc_clock() const
{
    switch ((common_.ccr() & CKMODE) >> 16) {
    case 0: return board_.clock(kernel_clock_);
    case 1: return board_.clock(bus_clock_);
    case 2: return board_.clock(bus_clock_) / 2;
    default: return board_.clock(bus_clock_) / 4;
    }
}

std::uint32_t stm32f3_adc::isr_value() const
{
    return regs_.value(ISR);
}

std::uint32_t stm32f3_adc::cr_value() const
{
    std::uint32_t v = (vreg_ << 28) | (regs_.value(CR) & ADCALDIF);
    if (enabled_) v |= ADEN;
    if (running_) v |= ADSTART;
    if (calibrating_) v |= ADCAL;
    return v;
}

void stm32f3_adc::update_irq()
{
    board_.set_irq(irq_, (isr_value() & regs_.value(IER) & FLAGS) != 0);
}

std::optional<time_ps> stm32f3_adc::poll_hint(std::uint32_t offset)
{
    time_ps t = never;
    switch (offset & ~3u) {
    case ISR:
        t = std::min(t, ready_event_.when());
        if (conv_event_.pending()) t = std::min(t, !flag(EOSMP) ? sample_end_of(next_k_) : end_of(next_k_));
        break;
    case CR:
        t = std::min(t, cal_event_.when());
        if (running_ && !continuous_) t = std::min(t, end_of(last_k_ - 1));
        break;
    default: break;
    }
    if (t == never)
        return std::nullopt;
    return t;
}

// ---- register access ----

std::uint32_t stm32f3_adc::read_word(std::uint32_t word)
{
    std::uint32_t v;
    switch (word) {
    case ISR: v = isr_value(); break;
    case CR: v = cr_value(); break;
    case DR:
        v = dr_;
        if (!debugger_read()) {
            clear(EOC);  // reading the data clears EOC
            schedule();
            update_irq();
        }
        break;
    default: v = regs_.value(word); break;
    }
    return v;
}

void stm32f3_adc::write_word(const reg_write& w)
{
    const std::uint32_t word = w.word, offset = w.offset, incoming = w.incoming;
    const std::uint32_t next = w.next;
    switch (word) {
    case ISR: regs_.value(ISR) = next; break;
    case CR: write_cr(next, incoming); break;
    case CFGR:
    case SMPR1:
    case SMPR2:
    case SQR1:
    case SQR2:
    case SQR3:
    case SQR4:
        if (running_ && next != regs_.value(word)) {
            board_.warn("write to " + regs_.describe(offset) +
                        " while regular conversions run; the ADC takes it only with ADSTART clear: ignored");
            break;
        }
        regs_.value(word) = next;
        break;
    case CALFACT:
        if (!enabled_ || running_ || calibrating_) {
            board_.warn("write to " + regs_.describe(offset) + " needs ADEN set and no conversion running: ignored");
            break;
        }
        regs_.value(word) = next;
        break;
    default: regs_.value(word) = next; break;
    }
    schedule();
    update_irq();
}


void stm32f3_adc::write_cr(std::uint32_t next, std::uint32_t incoming)
{
    // The regulator goes 10 -> 00 -> 01 and back through 00, never directly.
    const unsigned want = (next & ADVREGEN) >> 28;
    if (want == 3)
        throw bus_error("write of " + hex32(incoming) + " to " + regs_.describe(CR) + ": ADVREGEN 11 is reserved");
    if (want != vreg_) {
        static constexpr const char* names[3] = {"00", "01", "10"};
        const bool allowed = (vreg_ == 2 && want == 0) || (vreg_ == 0) || (vreg_ == 1 && want == 0);
        if (!allowed) {
            board_.warn(std::string("ADC1_CR: ADVREGEN ") + names[vreg_] + " -> " + names[want] +
                        " without the intermediate 00: ignored");
        } else {
            vreg_ = want;
            vreg_ready_ = want == 1 ? board_.now() + timing_.regulator_startup : never;
        }
    }
    if (((regs_.value(CR) ^ next) & ADCALDIF) && (enabled_ || calibrating_))
        board_.warn("ADC1_CR: ADCALDIF changed while the ADC is enabled or calibrating: ignored");
    else
        regs_.value(CR) = (regs_.value(CR) & ~ADCALDIF) | (next & ADCALDIF);

    // The action bits act on a 1 only; hardware clears them.
    if (incoming & ADCAL) start_calibration();
    if (incoming & ADEN) enable();
    if (incoming & ADSTART) start_conversions();
    if (incoming & ADSTP) stop_conversions();
    if (incoming & ADDIS) {
        if (!enabled_ || running_) {
            board_.warn("ADC1_CR: ADDIS needs ADEN set and ADSTART clear: ignored");
        } else {
            enabled_ = false;
            ready_event_.cancel();
        }
    }
}

// ---- calibration, enable ----

void stm32f3_adc::start_calibration()
{
    if (calibrating_)
        return;
    if (enabled_ || vreg_ != 1) {
        board_.warn("ADC1_CR: ADCAL needs ADEN clear and the regulator on (ADVREGEN 01): ignored");
        return;
    }
    if (board_.now() < vreg_ready_)
        board_.warn("ADC1: calibration started " + format_time(vreg_ready_ - board_.now()) +
                    " before the regulator settles; its factor would be wrong");
    calibrating_ = true;
    const std::uint64_t clk = adc_clock();
    if (clk == 0) {
        board_.warn("ADC1: calibration started with no ADC clock (RCC_CFGR2 ADC12PRES or CKMODE); it never ends");
        return;
    }
    cal_event_.arm_after(cycles(timing_.calibration_cycles, clk), [this] {
        calibrating_ = false;
        const bool differential = regs_.value(CR) & ADCALDIF;
        std::uint32_t& cf = regs_.value(CALFACT);
        cf = differential ? (cf & 0x7Fu) | (static_cast<std::uint32_t>(timing_.calibration_factor) << 16)
                          : (cf & 0x7F0000u) | timing_.calibration_factor;
    });
}

void stm32f3_adc::enable()
{
    if (enabled_)
        return;
    if (calibrating_ || vreg_ != 1) {
        board_.warn("ADC1_CR: ADEN needs ADCAL clear and the regulator on (ADVREGEN 01): ignored");
        return;
    }
    if (board_.now() < vreg_ready_)
        board_.warn("ADC1: enabled before the regulator settles");
    enabled_ = true;
    const std::uint64_t clk = adc_clock();
    if (clk == 0) {
        board_.warn("ADC1: enabled with no ADC clock; ADRDY never rises");
        return;
    }
    ready_event_.arm_after(cycles(timing_.ready_cycles, clk), [this] {
        raise(ADRDY);
        update_irq();
    });
}

// ---- conversions ----

void stm32f3_adc::build_sequence()
{
    const std::uint32_t sqr[4] = {regs_.value(SQR1), regs_.value(SQR2), regs_.value(SQR3), regs_.value(SQR4)};
    const unsigned count = (sqr[0] & 0xFu) + 1;
    const unsigned res = (regs_.value(CFGR) & RES) >> 3;
    seq_.clear();
    std::uint64_t at = 0;
    for (unsigned r = 1; r <= count; ++r) {
        // SQ1-SQ4 sit in SQR1 after L; then five per register.
        const unsigned reg = r < 5 ? 0 : 1 + (r - 5) / 5;
        const unsigned slot = r < 5 ? r : (r - 5) % 5;
        const unsigned ch = (sqr[reg] >> (6 * slot)) & 0x1Fu;
        if (channel_pin(ch).empty())
            throw bus_error("ADC1: regular rank " + std::to_string(r) + " selects channel " + std::to_string(ch) +
                            (ch >= 16 && ch <= 18 ? ", an internal channel that is not modelled"
                                                  : ", which ADC1 of this chip does not have"));
        const std::uint32_t smpr = ch < 10 ? regs_.value(SMPR1) : regs_.value(SMPR2);
        const unsigned code = (smpr >> (3 * (ch < 10 ? ch : ch - 10))) & 7u;
        const std::uint64_t sample = at + sample_halves[code];
        at = sample + convert_halves[res];
        seq_.push_back({ch, at, sample});
    }
    seq_half_ = at;
}

time_ps stm32f3_adc::half_cycles(std::uint64_t h) const
{
    return start_ + static_cast<time_ps>(static_cast<u128>(h) * sec(1) / (2 * static_cast<u128>(clock_)));
}

time_ps stm32f3_adc::end_of(std::uint64_t k) const
{
    const std::uint64_t n = seq_.size();
    return half_cycles((k / n) * seq_half_ + seq_[k % n].end_half);
}

time_ps stm32f3_adc::sample_end_of(std::uint64_t k) const
{
    const std::uint64_t n = seq_.size();
    return half_cycles((k / n) * seq_half_ + seq_[k % n].sample_half);
}

std::uint64_t stm32f3_adc::conversions_done_by(time_ps t) const
{
    if (!running_ || t < start_)
        return next_k_;
    // An estimate from the sequence period, then exact steps.
    const std::uint64_t halves = static_cast<std::uint64_t>(static_cast<u128>(t - start_) * 2 * clock_ / sec(1));
    std::uint64_t k = (halves / seq_half_) * seq_.size();
    while (k > 0 && end_of(k - 1) > t)
        --k;
    while (end_of(k) <= t && (continuous_ || k < last_k_))
        ++k;
    if (!continuous_)
        k = std::min(k, last_k_);
    return std::max(k, next_k_);
}

void stm32f3_adc::start_conversions()
{
    if (running_)
        return;
    if (!enabled_) {
        board_.warn("ADC1_CR: ADSTART needs ADEN set: ignored");
        return;
    }
    build_sequence();
    clock_ = adc_clock();
    if (clock_ == 0) {
        board_.warn("ADC1: conversions started with no ADC clock; none completes");
        return;
    }
    continuous_ = regs_.value(CFGR) & CONT;
    last_k_ = seq_.size();
    next_k_ = 0;
    start_ = ready_event_.pending() ? ready_event_.when() : board_.now();  // conversions wait for ADRDY
    running_ = true;
}

void stm32f3_adc::stop_conversions()
{
    running_ = false;
    conv_event_.cancel();
}

std::uint16_t stm32f3_adc::convert(unsigned channel)
{
    pin* p = board_.find_pin(channel_pin(channel));
    if (p == nullptr)
        return 0;
    if (p->mode() != pin_mode::analog && !warned_mode_[channel]) {
        warned_mode_[channel] = true;
        board_.warn("ADC1 converts channel " + std::to_string(channel) + " on " + p->name() +
                    ", which is not in analog mode");
    }
    const std::uint32_t cfgr = regs_.value(CFGR);
    const unsigned res = (cfgr & RES) >> 3;
    std::uint32_t v = adc_code(p->voltage()) >> (2 * res);
    if (cfgr & ALIGN) {
        static constexpr unsigned left[4] = {4, 6, 8, 2};  // 12/10/8-bit to bit 15, 6-bit to bit 7
        v <<= left[res];
    }
    return static_cast<std::uint16_t>(v);
}

void stm32f3_adc::complete(std::uint64_t k)
{
    const std::size_t n = seq_.size();
    raise(EOSMP);
    const bool overwrite = regs_.value(CFGR) & OVRMOD;
    if (flag(EOC)) {
        raise(OVR);
        if (overwrite)
            dr_ = convert(seq_[k % n].channel);  // in bulk, sampled at the time of the access
    } else {
        dr_ = convert(seq_[k % n].channel);
        raise(EOC);
    }
    if (k % n == n - 1) {
        raise(EOS);
        if (!continuous_)
            running_ = false;  // a single sequence ends; hardware clears ADSTART
    }
}

void stm32f3_adc::sync()
{
    if (!running_)
        return;
    const time_ps now = board_.now();
    const std::uint64_t done = conversions_done_by(now);
    if (done > next_k_) {
        const std::size_t n = seq_.size();
        complete(next_k_);
        if (done - next_k_ > 1) {
            // Nobody looked meanwhile and every flag is up: only the end matters.
            const std::uint64_t from = next_k_ + 1, last = done - 1;
            if ((last + 1) / n > from / n)
                raise(EOS);
            complete(last);
        }
        next_k_ = done;
    }
    if (running_ && !flag(EOSMP) && sample_end_of(next_k_) <= now)
        raise(EOSMP);
}

bool stm32f3_adc::wants_event() const { return running_ && (!flag(EOC) || !flag(OVR) || !flag(EOS) || !flag(EOSMP)); }

void stm32f3_adc::schedule()
{
    conv_event_.cancel();
    if (!wants_event())
        return;
    const time_ps t = !flag(EOSMP) ? sample_end_of(next_k_) : end_of(next_k_);
    conv_event_.arm(t, [this] {
        sync();
        update_irq();
        schedule();
    });
}

void stm32f3_adc::reset()
{
    for (auto* e : {&ready_event_, &cal_event_, &conv_event_})
        e->cancel();
    regs_.reset();
    vreg_ = 2;
    vreg_ready_ = never;
    enabled_ = calibrating_ = running_ = false;
    dr_ = 0;
    update_irq();
}

}  // namespace vboard
