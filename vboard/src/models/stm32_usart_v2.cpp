#include "models/stm32_usart_v2.h"

#include <algorithm>

namespace vboard {
namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, CR3 = 0x08, BRR = 0x0C, GTPR = 0x10, RTOR = 0x14, RQR = 0x18,
                        ISR = 0x1C, ICR = 0x20, RDR = 0x24, TDR = 0x28;
// CR1
constexpr std::uint32_t UE = 1u << 0, RE = 1u << 2, TE = 1u << 3, IDLEIE = 1u << 4, RXNEIE = 1u << 5,
                        TCIE = 1u << 6, TXEIE = 1u << 7, PEIE = 1u << 8, PS = 1u << 9, PCE = 1u << 10,
                        M = 1u << 12, OVER8 = 1u << 15;
constexpr std::uint32_t CR1_KNOWN = UE | RE | TE | IDLEIE | RXNEIE | TCIE | TXEIE | PEIE | PS | PCE | M | OVER8;
constexpr std::uint32_t CR1_FRAME = M | PCE | PS | OVER8;  // fixed while UE is set
// CR2: stop bits and the node address (stored; address match is not modelled)
constexpr std::uint32_t STOP = 3u << 12, CR2_KNOWN = STOP | 0xFF000000u;
// CR3
constexpr std::uint32_t EIE = 1u << 0, ONEBIT = 1u << 11, OVRDIS = 1u << 12, CR3_KNOWN = EIE | ONEBIT | OVRDIS;
constexpr std::uint32_t RXFRQ = 1u << 3;
// ISR
constexpr std::uint32_t PE_F = 1u << 0, FE_F = 1u << 1, NF_F = 1u << 2, ORE_F = 1u << 3, IDLE_F = 1u << 4,
                        RXNE_F = 1u << 5, TC_F = 1u << 6, TXE_F = 1u << 7, BUSY_F = 1u << 16, TEACK_F = 1u << 21,
                        REACK_F = 1u << 22;
// The flags kept in the ISR word; BUSY, TEACK and REACK follow the state.
constexpr std::uint32_t FLAGS = PE_F | FE_F | NF_F | ORE_F | IDLE_F | RXNE_F | TC_F | TXE_F;
constexpr std::uint32_t ISR_KNOWN = PE_F | FE_F | NF_F | ORE_F | IDLE_F | RXNE_F | TC_F | TXE_F | BUSY_F | TEACK_F |
                                    REACK_F;
// ICR: every clear bit of the IP; the flags we never raise stay clear anyway.
constexpr std::uint32_t ICR_KNOWN = 0x00121B5Fu;

}  // namespace

stm32_usart_v2::stm32_usart_v2(board& b, clock_gate gate, stm32_usart_v2_wiring wiring)
    : register_block(register_file(wiring.name, wiring.base,
            {
                {CR1, "CR1", 0, CR1_KNOWN, CR1_KNOWN},
                {CR2, "CR2", 0, CR2_KNOWN, CR2_KNOWN},
                {CR3, "CR3", 0, CR3_KNOWN, CR3_KNOWN},
                {BRR, "BRR", 0, 0xFFFF, 0xFFFF},
                {GTPR, "GTPR", 0, 0xFFFF, 0xFFFF},  // smartcard/IrDA only: stored
                {RTOR, "RTOR", 0, 0xFFFFFFFF, 0xFFFFFFFF},
                {RQR, "RQR", 0, 0, RXFRQ},
                {ISR, "ISR", 0x000000C0, 0, 0},
                {ICR, "ICR", 0, 0, ICR_KNOWN},
                {RDR, "RDR", 0, 0, 0},
                {TDR, "TDR", 0, 0x1FF, 0x1FF},
            }),
                     std::move(gate)),
      board_(b), wiring_(std::move(wiring)),
      tx_(b.pin_at(wiring_.tx_pin)), rx_(b.pin_at(wiring_.rx_pin)), rx_event_(b.sched()), idle_event_(b.sched())
{
    set_tx(true);
    rx_.observe([this](bool) { rx_edge(rx_.af_input(wiring_.rx_af, true)); });
    gate_->on_reset([this] { reset(); });
}

// ---- rate and format ----

uart_format stm32_usart_v2::format() const
{
    const std::uint32_t cr1 = regs_.value(CR1);
    static constexpr unsigned stop_halves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    return {(cr1 & M) ? 9u : 8u, (cr1 & PCE) != 0, (cr1 & PS) != 0, stop_halves[(regs_.value(CR2) & STOP) >> 12]};
}

double stm32_usart_v2::baud() const
{
    const std::uint64_t clk = board_.clock(wiring_.kernel_clock);
    const std::uint32_t brr = regs_.value(BRR);
    if (clk == 0 || brr < 16)
        return 0;
    if (regs_.value(CR1) & OVER8) {
        const std::uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return 2.0 * static_cast<double>(clk) / usartdiv;
    }
    return static_cast<double>(clk) / brr;
}

bool stm32_usart_v2::rate_valid() const { return baud() > 0; }

time_ps stm32_usart_v2::half_bit_time(time_ps t0, std::uint64_t h) const
{
    const std::uint64_t clk = board_.clock(wiring_.kernel_clock);
    const std::uint32_t brr = regs_.value(BRR);
    if (regs_.value(CR1) & OVER8) {
        const std::uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return t0 + static_cast<time_ps>(static_cast<u128>(h) * usartdiv * sec(1) / (4 * static_cast<u128>(clk)));
    }
    return t0 + static_cast<time_ps>(static_cast<u128>(h) * brr * sec(1) / (2 * static_cast<u128>(clk)));
}

// ---- status ----

std::uint32_t stm32_usart_v2::isr() const
{
    const std::uint32_t cr1 = regs_.value(CR1);
    std::uint32_t v = regs_.value(ISR) & FLAGS;
    if (rx_state_ != rx_state::idle) v |= BUSY_F;
    if ((cr1 & UE) && (cr1 & TE)) v |= TEACK_F;
    if ((cr1 & UE) && (cr1 & RE)) v |= REACK_F;
    return v;
}

void stm32_usart_v2::update_irq()
{
    const std::uint32_t cr1 = regs_.value(CR1), cr3 = regs_.value(CR3);
    const bool line = ((cr1 & TXEIE) && flag(TXE_F)) || ((cr1 & TCIE) && flag(TC_F)) ||
                      ((cr1 & RXNEIE) && flag(RXNE_F | ORE_F)) || ((cr1 & IDLEIE) && flag(IDLE_F)) ||
                      ((cr1 & PEIE) && flag(PE_F)) || ((cr3 & EIE) && flag(FE_F | NF_F | ORE_F));
    board_.set_irq(wiring_.irq, line);
}

std::optional<time_ps> stm32_usart_v2::poll_hint(std::uint32_t offset)
{
    if ((offset & ~3u) != ISR)
        return std::nullopt;
    // Nothing under way: ISR changes only when something else happens first
    // (an edge on RX from a part's event), which bounds any skip anyway.
    return std::min({shifting_ ? tx_end_ : never, rx_next_, idle_event_.when()});
}

// ---- register access ----

std::uint32_t stm32_usart_v2::read_word(std::uint32_t word)
{
    std::uint32_t v;
    switch (word) {
    case ISR: v = isr(); break;
    case RDR:
        v = rdr_;
        if (!debugger_read()) {
            clear(RXNE_F);
            update_irq();
        }
        break;
    case TDR: v = tdr_; break;
    case RQR:
    case ICR: v = 0; break;
    default: v = regs_.value(word); break;
    }
    return v;
}

void stm32_usart_v2::write_word(const reg_write& w)
{
    const std::uint32_t word = w.word, offset = w.offset, incoming = w.incoming;
    std::uint32_t next = w.next;
    const std::uint32_t old = regs_.value(word);
    const bool enabled = regs_.value(CR1) & UE;
    auto keep_while_enabled = [&](std::uint32_t fixed, const char* what) {
        if (enabled && ((old ^ next) & fixed)) {
            board_.warn("write to " + regs_.describe(offset) + " changes " + what +
                        " while UE is set; the USART takes it only when disabled: ignored");
            next = (next & ~fixed) | (old & fixed);
        }
    };

    switch (word) {
    case CR1: {
        keep_while_enabled(CR1_FRAME, "the frame format");
        regs_.value(CR1) = next;
        const bool was_on = old & UE, on = next & UE;
        if (was_on && !on) {
            // Disabling stops everything at once and resets the status flags.
            abort_all();
            regs_.value(ISR) = TXE_F | TC_F;
        }
        if (on) {
            if ((!was_on || !(old & TE)) && (next & TE))
                enable_transmitter();
            if ((!was_on || !(old & RE)) && (next & RE)) {
                rx_state_ = rx_state::idle;
                rx_line_ = rx_.af_input(wiring_.rx_af, true);
            }
            if ((old & RE) && !(next & RE)) {
                rx_event_.cancel();
                rx_state_ = rx_state::idle;
                rx_next_ = never;
            }
            try_load();
        }
        break;
    }
    case CR2:
        keep_while_enabled(CR2_KNOWN, "the stop bits or address");
        regs_.value(CR2) = next;
        break;
    case CR3:
        keep_while_enabled(ONEBIT | OVRDIS, "ONEBIT/OVRDIS");
        regs_.value(CR3) = next;
        break;
    case BRR:
        keep_while_enabled(0xFFFF, "the baud rate");
        regs_.value(BRR) = next;
        break;
    case RQR:
        if (incoming & RXFRQ)
            clear(RXNE_F);
        break;
    case ICR:
        // each clear bit sits where its flag sits in ISR
        clear(incoming & (PE_F | FE_F | NF_F | ORE_F | IDLE_F | TC_F));
        break;
    case TDR:
        regs_.value(TDR) = next;
        tdr_ = static_cast<std::uint16_t>(next & 0x1FF);
        clear(TXE_F | TC_F);
        try_load();
        break;
    default:
        regs_.value(word) = next;
        break;
    }
    update_irq();
}

// ---- transmitter ----

void stm32_usart_v2::set_tx(bool level) { tx_.set_af_output(wiring_.tx_af, level); }

void stm32_usart_v2::enable_transmitter()
{
    // Setting TE queues an idle frame (a frame time of 1s) before the first data.
    if (!shifting_ && rate_valid()) {
        start_frame(true, 0);
        return;
    }
    try_load();
}

void stm32_usart_v2::try_load()
{
    const std::uint32_t cr1 = regs_.value(CR1);
    if (shifting_ || flag(TXE_F) || !(cr1 & UE) || !(cr1 & TE))
        return;
    if (!rate_valid()) {
        if (!warned_rate_)
            board_.warn(wiring_.name + ": BRR " + std::to_string(regs_.value(BRR)) +
                        " with a kernel clock of " + std::to_string(board_.clock(wiring_.kernel_clock)) +
                        " Hz cannot run (BRR must be at least 16): nothing is sent");
        warned_rate_ = true;
        return;
    }
    raise(TXE_F);  // TDR moves into the shift register
    start_frame(false, tdr_);
}

void stm32_usart_v2::start_frame(bool idle, std::uint16_t data)
{
    const uart_format f = format();
    const time_ps t0 = board_.now();
    shifting_ = true;
    tx_events_.clear();
    if (!idle) {
        const std::uint32_t bits = f.encode(data);
        bool level = true;
        for (unsigned i = 0; i <= f.stop_slot(); ++i) {
            const bool next = f.level(bits, i);
            if (next == level)
                continue;
            level = next;
            if (i == 0)
                set_tx(false);
            else
                tx_events_.push_back(board_.sched().at(half_bit_time(t0, 2 * i), [this, next] { set_tx(next); }));
        }
    }
    tx_end_ = half_bit_time(t0, f.halves());
    tx_events_.push_back(board_.sched().at(tx_end_, [this, idle] {
        shifting_ = false;
        tx_end_ = never;
        tx_events_.clear();
        if (!idle && flag(TXE_F))
            raise(TC_F);  // a data frame is out and nothing waits in TDR
        try_load();
        update_irq();
    }));
}

// ---- receiver ----

bool stm32_usart_v2::rx_level_at(time_ps t) const
{
    bool level = true;
    for (const auto& [when, l] : rx_edges_) {
        if (when > t)
            break;
        level = l;
    }
    return level;
}

void stm32_usart_v2::rx_edge(bool level)
{
    const std::uint32_t cr1 = regs_.value(CR1);
    if (!(cr1 & UE) || !(cr1 & RE) || level == rx_line_)
        return;
    rx_line_ = level;
    if (rx_state_ != rx_state::idle)
        rx_edges_.emplace_back(board_.now(), level);
    else if (!level)
        rx_start(board_.now());
}

void stm32_usart_v2::rx_start(time_ps t0)
{
    idle_event_.cancel();
    rx_state_ = rx_state::start;
    rx_t0_ = t0;
    rx_edges_.assign(1, {t0, false});
    if (!rate_valid()) {
        rx_state_ = rx_state::idle;
        return;
    }
    rx_next_ = half_bit_time(t0, 1);
    rx_event_.arm(rx_next_, [this] { rx_check_start(); });
    update_irq();
}

void stm32_usart_v2::rx_check_start()
{
    if (rx_level_at(board_.now())) {
        // The line went back high before mid-bit: a glitch, not a start bit.
        rx_state_ = rx_state::idle;
        rx_next_ = never;
        rx_edges_.clear();
        return;
    }
    rx_state_ = rx_state::data;
    rx_next_ = half_bit_time(rx_t0_, 2 * (1 + format().data_bits) + 1);
    rx_event_.arm(rx_next_, [this] { rx_finish(); });
}

void stm32_usart_v2::rx_finish()
{
    const uart_format f = format();
    // Each slot sampled at its middle; the stop bit's middle is now.
    const auto [data, parity_ok, stop_ok] =
        f.decode([&](unsigned slot) { return rx_level_at(half_bit_time(rx_t0_, 2 * slot + 1)); });
    if (regs_.value(CR3) & OVRDIS) {
        rdr_ = data;  // no overrun: the newer byte replaces an unread one
        raise(RXNE_F);
    } else if (flag(RXNE_F) || flag(ORE_F)) {
        // RDR still unread: ORE, and the new byte is lost. While ORE stays
        // set nothing more is delivered, even once RDR has been read:
        // RXNE rises again only after ORECF.
        raise(ORE_F);
    } else {
        rdr_ = data;
        raise(RXNE_F);
    }
    if (!stop_ok) raise(FE_F);
    if (!parity_ok) raise(PE_F);

    // A falling edge during the stop bit is the next start bit.
    std::optional<time_ps> next_start;
    if (!rx_line_ && rx_edges_.size() > 1 && !rx_edges_.back().second && rx_edges_.back().first > rx_t0_)
        next_start = rx_edges_.back().first;
    rx_state_ = rx_state::idle;
    rx_next_ = never;
    rx_edges_.clear();
    if (next_start) {
        rx_start(*next_start);
    } else {
        // IDLE rises after a whole frame time of idle line.
        idle_event_.arm(half_bit_time(board_.now(), f.halves()), [this] {
            if (rx_state_ == rx_state::idle && rx_line_) {
                raise(IDLE_F);
                update_irq();
            }
        });
    }
    update_irq();
}

// ---- reset ----

void stm32_usart_v2::abort_all()
{
    for (auto id : tx_events_)
        board_.sched().cancel(id);
    tx_events_.clear();
    shifting_ = false;
    tx_end_ = never;
    rx_event_.cancel();
    idle_event_.cancel();
    rx_state_ = rx_state::idle;
    rx_next_ = never;
    rx_edges_.clear();
    set_tx(true);
}

void stm32_usart_v2::reset()
{
    abort_all();
    regs_.reset();  // ISR: TXE and TC
    tdr_ = rdr_ = 0;
    update_irq();
}

}  // namespace vboard
