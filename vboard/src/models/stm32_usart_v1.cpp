#include "models/stm32_usart_v1.h"

#include <algorithm>

namespace vboard {
namespace {

constexpr std::uint32_t SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C, CR2 = 0x10, CR3 = 0x14, GTPR = 0x18;
// SR
constexpr std::uint32_t PE_F = 1u << 0, FE_F = 1u << 1, NF_F = 1u << 2, ORE_F = 1u << 3, IDLE_F = 1u << 4,
                        RXNE_F = 1u << 5, TC_F = 1u << 6, TXE_F = 1u << 7, LBD_F = 1u << 8, CTS_F = 1u << 9;
constexpr std::uint32_t SR_KNOWN = 0x3FFu;
constexpr std::uint32_t SR_W0C = RXNE_F | TC_F | LBD_F | CTS_F;  // the ones a written 0 clears
constexpr std::uint32_t READ_SEQUENCE = PE_F | FE_F | NF_F | ORE_F | IDLE_F;  // SR read, then DR read
// CR1 (SBK and RWU, break and mute mode, are not modelled)
constexpr std::uint32_t RE = 1u << 2, TE = 1u << 3, IDLEIE = 1u << 4, RXNEIE = 1u << 5, TCIE = 1u << 6,
                        TXEIE = 1u << 7, PEIE = 1u << 8, PS = 1u << 9, PCE = 1u << 10, WAKE = 1u << 11,
                        M = 1u << 12, UE = 1u << 13, OVER8 = 1u << 15;
constexpr std::uint32_t CR1_KNOWN = RE | TE | IDLEIE | RXNEIE | TCIE | TXEIE | PEIE | PS | PCE | WAKE | M | UE | OVER8;
// CR2: the node address (stored; mute mode is not modelled) and the stop bits
constexpr std::uint32_t STOP = 3u << 12, CR2_KNOWN = STOP | 0xFu;
// CR3: EIE (its interrupt needs DMAR, not modelled) and ONEBIT
constexpr std::uint32_t CR3_KNOWN = (1u << 0) | (1u << 11);

}  // namespace

stm32_usart_v1::stm32_usart_v1(board& b, clock_gate gate, stm32_usart_v1_wiring wiring)
    : register_block(register_file(wiring.name, wiring.base,
                                   {
                                       {SR, "SR", TXE_F | TC_F, 0, SR_KNOWN, 0, SR_W0C},
                                       {DR, "DR", 0, 0, 0x1FF},
                                       {BRR, "BRR", 0, 0xFFFF, 0xFFFF},
                                       {CR1, "CR1", 0, CR1_KNOWN, CR1_KNOWN},
                                       {CR2, "CR2", 0, CR2_KNOWN, CR2_KNOWN},
                                       {CR3, "CR3", 0, CR3_KNOWN, CR3_KNOWN},
                                       {GTPR, "GTPR", 0, 0xFFFF, 0xFFFF},  // smartcard/IrDA only: stored
                                   }),
                     std::move(gate)),
      board_(b), wiring_(std::move(wiring)),
      line_(b, {b.pin_at(wiring_.tx_pin), wiring_.tx_af, b.pin_at(wiring_.rx_pin), wiring_.rx_af},
            {[this] { return format(); }, [this](time_ps t0, std::uint64_t h) { return half_bit_time(t0, h); },
             [this] { return baud() > 0; }},
            {[this](bool idle_frame) { sent(idle_frame); },
             [this](const uart_format::decoded& frame) { received(frame); },
             [this] {
                 raise(IDLE_F);
                 update_irq();
             }})
{
    gate_->on_reset([this] { reset(); });
}

// ---- rate and format ----

uart_format stm32_usart_v1::format() const
{
    const std::uint32_t cr1 = regs_.value(CR1);
    static constexpr unsigned stop_halves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    return {(cr1 & M) ? 9u : 8u, (cr1 & PCE) != 0, (cr1 & PS) != 0, stop_halves[(regs_.value(CR2) & STOP) >> 12]};
}

// USARTDIV = mantissa + fraction / 16 (or / 8 with OVER8, fraction bit 3
// unused): the line takes 16 x USARTDIV kernel clocks a bit, or 8 x.
double stm32_usart_v1::baud() const
{
    const std::uint64_t clk = board_.clock(wiring_.kernel_clock);
    const std::uint32_t brr = regs_.value(BRR);
    if (clk == 0 || (brr >> 4) == 0)
        return 0;
    if (regs_.value(CR1) & OVER8)
        return 2.0 * static_cast<double>(clk) / ((brr & 0xFFF0u) | ((brr & 7u) << 1));
    return static_cast<double>(clk) / brr;
}

time_ps stm32_usart_v1::half_bit_time(time_ps t0, std::uint64_t h) const
{
    const std::uint64_t clk = board_.clock(wiring_.kernel_clock);
    const std::uint32_t brr = regs_.value(BRR);
    if (regs_.value(CR1) & OVER8) {
        const std::uint32_t div = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return t0 + static_cast<time_ps>(static_cast<u128>(h) * div * sec(1) / (4 * static_cast<u128>(clk)));
    }
    return t0 + static_cast<time_ps>(static_cast<u128>(h) * brr * sec(1) / (2 * static_cast<u128>(clk)));
}

// ---- status ----

void stm32_usart_v1::update_irq()
{
    const std::uint32_t cr1 = regs_.value(CR1);
    const bool line = ((cr1 & TXEIE) && flag(TXE_F)) || ((cr1 & TCIE) && flag(TC_F)) ||
                      ((cr1 & RXNEIE) && flag(RXNE_F | ORE_F)) || ((cr1 & IDLEIE) && flag(IDLE_F)) ||
                      ((cr1 & PEIE) && flag(PE_F));
    board_.set_irq(wiring_.irq, line);
}

std::optional<time_ps> stm32_usart_v1::poll_hint(std::uint32_t offset)
{
    if ((offset & ~3u) != SR)
        return std::nullopt;
    const time_ps t = line_.next_change();
    if (t == never)
        return std::nullopt;
    return t;
}

// ---- register access ----

std::uint32_t stm32_usart_v1::read_word(std::uint32_t word)
{
    switch (word) {
    case SR:
        if (debugger_read())
            return regs_.value(SR);  // a debugger's look starts no clearing sequence
        sr_seen_ = regs_.value(SR);
        return sr_seen_;
    case DR: {
        if (debugger_read())
            return rdr_;
        clear(RXNE_F | (sr_seen_ & READ_SEQUENCE));
        sr_seen_ = 0;
        update_irq();
        return rdr_;
    }
    default: return regs_.value(word);
    }
}

void stm32_usart_v1::write_word(const reg_write& w)
{
    std::uint32_t next = w.next;
    const std::uint32_t old = regs_.value(w.word);
    const bool enabled = regs_.value(CR1) & UE;
    auto keep_while_enabled = [&](std::uint32_t fixed, const char* what) {
        if (enabled && ((old ^ next) & fixed)) {
            board_.warn("write to " + regs_.describe(w.offset) + " changes " + what +
                        " while UE is set; change it with the USART disabled: ignored");
            next = (next & ~fixed) | (old & fixed);
        }
    };

    switch (w.word) {
    case SR: regs_.value(SR) = next; break;  // only the w0c flags change
    case DR:
        if (sr_seen_ & TC_F)
            clear(TC_F);
        sr_seen_ = 0;
        tdr_ = static_cast<std::uint16_t>(w.incoming & 0x1FF);
        clear(TXE_F);
        try_load();
        break;
    case CR1: {
        keep_while_enabled(M | PCE | PS | OVER8, "the frame format");
        regs_.value(CR1) = next;
        const bool was_on = old & UE, on = next & UE;
        if (was_on && !on) {
            stop();
            regs_.value(SR) |= TXE_F | TC_F;
        }
        if (on) {
            // Setting TE sends an idle frame before the first data.
            if ((!was_on || !(old & TE)) && (next & TE) && !line_.shifting() && baud() > 0)
                line_.send(true, 0);
            line_.listen(next & RE);
            try_load();
        }
        break;
    }
    case CR2: keep_while_enabled(CR2_KNOWN, "the stop bits or address"); regs_.value(CR2) = next; break;
    case BRR: keep_while_enabled(0xFFFF, "the baud rate"); regs_.value(BRR) = next; break;
    default: regs_.value(w.word) = next; break;
    }
    update_irq();
}

// ---- the line ----

void stm32_usart_v1::try_load()
{
    const std::uint32_t cr1 = regs_.value(CR1);
    if (line_.shifting() || flag(TXE_F) || !(cr1 & UE) || !(cr1 & TE))
        return;
    if (baud() <= 0) {
        if (!warned_rate_)
            board_.warn(wiring_.name + ": BRR " + std::to_string(regs_.value(BRR)) + " with a kernel clock of " +
                        std::to_string(board_.clock(wiring_.kernel_clock)) +
                        " Hz cannot run (the mantissa must be at least 1): nothing is sent");
        warned_rate_ = true;
        return;
    }
    raise(TXE_F);  // DR moves into the shift register
    line_.send(false, tdr_);
}

void stm32_usart_v1::sent(bool idle_frame)
{
    if (!idle_frame && flag(TXE_F))
        raise(TC_F);  // the frame is out and nothing waits in DR
    try_load();
    update_irq();
}

void stm32_usart_v1::received(const uart_format::decoded& frame)
{
    if (flag(RXNE_F)) {
        raise(ORE_F);  // DR still unread: it keeps its byte, the new one is lost
    } else {
        rdr_ = frame.data;
        raise(RXNE_F);
        if (!frame.stop_ok) raise(FE_F);
        if (!frame.parity_ok) raise(PE_F);
    }
    update_irq();
}

// ---- reset ----

void stm32_usart_v1::stop()
{
    line_.listen(false);
    line_.abort();
}

void stm32_usart_v1::reset()
{
    stop();
    regs_.reset();
    tdr_ = rdr_ = 0;
    sr_seen_ = 0;
    update_irq();
}

}  // namespace vboard
