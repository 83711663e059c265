#include "models/stm32_basic_timer.h"

namespace vboard {
namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, DIER = 0x0C, SR = 0x10, EGR = 0x14, CNT = 0x24, PSC = 0x28,
                        ARR = 0x2C;
constexpr std::uint32_t CEN = 1u << 0, UDIS = 1u << 1, URS = 1u << 2, OPM = 1u << 3, ARPE = 1u << 7,
                        UIFREMAP = 1u << 11;
constexpr std::uint32_t CR1_BITS = CEN | UDIS | URS | OPM | ARPE | UIFREMAP;
constexpr std::uint32_t UIE = 1u << 0, UIF = 1u << 0, UG = 1u << 0;
constexpr std::uint32_t UIFCPY = 1u << 31;

}  // namespace

stm32_basic_timer::stm32_basic_timer(board& b, clock_gate gate, stm32_basic_timer_wiring wiring)
    : register_block(register_file(wiring.name, wiring.base,
            {
                {CR1, "CR1", 0, CR1_BITS, CR1_BITS},
                {CR2, "CR2", 0, 0, 0},
                {DIER, "DIER", 0, UIE, UIE},
                {.offset = SR, .name = "SR", .reset = 0, .writable = 0, .known = UIF, .w0c = UIF},
                {EGR, "EGR", 0, 0, UG},   // reads 0
                {CNT, "CNT", 0, 0xFFFF, 0xFFFF | UIFCPY},
                {PSC, "PSC", 0, 0xFFFF, 0xFFFF},
                {ARR, "ARR", 0xFFFF, 0xFFFF, 0xFFFF},
            }),
                     std::move(gate)),
      board_(b), wiring_(std::move(wiring)),
      base_(b, 16, [this](stm32_tim_base::update_source s) { on_update(s); })
{
    base_.set_clock(board_.clock(wiring_.kernel_clock));
    board_.on_clock(wiring_.kernel_clock, [this](std::uint64_t hz) { base_.set_clock(hz); });
    gate_->on_reset([this] { reset(); });
}

void stm32_basic_timer::reset()
{
    regs_.reset();
    base_.reset();
    update_irq();
}

void stm32_basic_timer::on_update(stm32_tim_base::update_source source)
{
    // URS keeps UG from raising the flag; overflows always do
    if (source == stm32_tim_base::update_source::overflow || !(regs_.value(CR1) & URS)) {
        regs_.value(SR) |= UIF;
        update_irq();
    }
}

void stm32_basic_timer::update_irq()
{
    board_.set_irq(wiring_.irq, update_flag() && (regs_.value(DIER) & UIE));
}

void stm32_basic_timer::refresh()
{
    std::uint32_t& cr1 = regs_.value(CR1);
    cr1 = (cr1 & ~CEN) | (base_.enabled() ? CEN : 0);  // one-pulse mode clears CEN itself
    std::uint32_t cnt = base_.counter();
    if ((cr1 & UIFREMAP) && update_flag())
        cnt |= UIFCPY;
    regs_.value(CNT) = cnt;
}

void stm32_basic_timer::write_word(const reg_write& w)
{
    const std::uint32_t next = w.next, incoming = w.incoming;
    switch (w.word) {
    case CR1:
        regs_.value(CR1) = next;
        base_.set_one_pulse(next & OPM);
        base_.set_arr_preload(next & ARPE);
        base_.set_update_disabled(next & UDIS);
        base_.set_enabled(next & CEN);
        break;
    case DIER:
        regs_.value(DIER) = next;
        update_irq();
        break;
    case SR:  // UIF: a written 0 clears it, a 1 keeps it
        regs_.value(SR) = next;
        update_irq();
        break;
    case EGR:
        if (incoming & UG)
            base_.generate_update();
        break;
    case CNT: base_.write_counter(next & 0xFFFF); break;
    case PSC:
        regs_.value(PSC) = next;
        base_.write_prescaler(next);
        break;
    case ARR:
        regs_.value(ARR) = next;
        base_.write_auto_reload(next);
        break;
    default: break;  // CR2: nothing it may set is modelled
    }
}

std::optional<time_ps> stm32_basic_timer::poll_hint(std::uint32_t offset)
{
    // A clear UIF rises at the next update; a set one only a write clears
    if ((offset & ~3u) != SR || update_flag() || base_.next_update() == never)
        return std::nullopt;
    return base_.next_update();
}

}  // namespace vboard
