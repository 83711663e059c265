#include "models/stm32_usart.h"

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
constexpr std::uint32_t ISR_KNOWN = PE_F | FE_F | NF_F | ORE_F | IDLE_F | RXNE_F | TC_F | TXE_F | BUSY_F | TEACK_F |
                                    REACK_F;
// ICR: every clear bit of the IP; the flags we never raise stay clear anyway.
constexpr std::uint32_t ICR_KNOWN = 0x00121B5Fu;

}  // namespace

stm32_usart::stm32_usart(board& b, clock_control& rcc, stm32_usart_wiring wiring)
    : board_(b), wiring_(std::move(wiring)),
      gate_(b, rcc, wiring_.bus, wiring_.enable_bit, wiring_.name, wiring_.enable_name),
      regs_(wiring_.name, wiring_.base,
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
      tx_(b.pin_at(wiring_.tx_pin)), rx_(b.pin_at(wiring_.rx_pin))
{
    set_tx(true);
    rx_.observe([this](bool) { rx_edge(rx_.af_input(wiring_.af, true)); });
    gate_.on_reset([this] { reset(); });
}

// ---- rate and format ----

stm32_usart::frame_format stm32_usart::format() const
{
    const std::uint32_t cr1 = regs_.value(CR1);
    static constexpr unsigned stop_halves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    return {(cr1 & M) ? 9u : 8u, (cr1 & PCE) != 0, (cr1 & PS) != 0, stop_halves[(regs_.value(CR2) & STOP) >> 12]};
}

double stm32_usart::baud() const
{
    const std::uint64_t clk = board_.clocks().*wiring_.kernel_clock;
    const std::uint32_t brr = regs_.value(BRR);
    if (clk == 0 || brr < 16)
        return 0;
    if (regs_.value(CR1) & OVER8) {
        const std::uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return 2.0 * static_cast<double>(clk) / usartdiv;
    }
    return static_cast<double>(clk) / brr;
}

bool stm32_usart::rate_valid() const { return baud() > 0; }

time_ps stm32_usart::half_bit_time(time_ps t0, std::uint64_t h) const
{
    const std::uint64_t clk = board_.clocks().*wiring_.kernel_clock;
    const std::uint32_t brr = regs_.value(BRR);
    if (regs_.value(CR1) & OVER8) {
        const std::uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return t0 + static_cast<time_ps>(static_cast<u128>(h) * usartdiv * sec(1) / (4 * static_cast<u128>(clk)));
    }
    return t0 + static_cast<time_ps>(static_cast<u128>(h) * brr * sec(1) / (2 * static_cast<u128>(clk)));
}

// ---- status ----

std::uint32_t stm32_usart::isr() const
{
    const std::uint32_t cr1 = regs_.value(CR1);
    std::uint32_t v = 0;
    if (pe_) v |= PE_F;
    if (fe_) v |= FE_F;
    if (nf_) v |= NF_F;
    if (ore_) v |= ORE_F;
    if (idle_) v |= IDLE_F;
    if (rxne_) v |= RXNE_F;
    if (tc_) v |= TC_F;
    if (txe_) v |= TXE_F;
    if (rx_state_ != rx_state::idle) v |= BUSY_F;
    if ((cr1 & UE) && (cr1 & TE)) v |= TEACK_F;
    if ((cr1 & UE) && (cr1 & RE)) v |= REACK_F;
    return v;
}

void stm32_usart::update_irq()
{
    const std::uint32_t cr1 = regs_.value(CR1), cr3 = regs_.value(CR3);
    const bool line = ((cr1 & TXEIE) && txe_) || ((cr1 & TCIE) && tc_) || ((cr1 & RXNEIE) && (rxne_ || ore_)) ||
                      ((cr1 & IDLEIE) && idle_) || ((cr1 & PEIE) && pe_) || ((cr3 & EIE) && (fe_ || nf_ || ore_));
    board_.set_irq(wiring_.irq, line);
}

std::optional<time_ps> stm32_usart::poll_hint(std::uint32_t offset)
{
    if ((offset & ~3u) != ISR)
        return std::nullopt;
    const time_ps t = std::min({shifting_ ? tx_end_ : never, rx_next_, idle_at_});
    if (t == never)
        return std::nullopt;
    return t;
}

// ---- register access ----

std::uint32_t stm32_usart::load(std::uint32_t offset, unsigned size, bool actions)
{
    const std::uint32_t word = offset & ~3u;
    regs_.locate(offset, size, false);
    if (!(actions ? gate_.admit(false, offset) : gate_.clocked()))
        return 0;
    std::uint32_t v;
    switch (word) {
    case ISR: v = isr(); break;
    case RDR:
        v = rdr_;
        if (actions) {
            rxne_ = false;
            update_irq();
        }
        break;
    case TDR: v = tdr_; break;
    case RQR:
    case ICR: v = 0; break;
    default: v = regs_.value(word); break;
    }
    return narrow(v, offset, size);
}

void stm32_usart::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const std::uint32_t word = offset & ~3u;
    std::uint32_t next = regs_.merged(offset, value, size);  // checks the register and its bits
    if (!gate_.admit(true, offset))
        return;
    const std::uint32_t incoming = widen(value, offset, size);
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
            txe_ = tc_ = true;
            rxne_ = ore_ = fe_ = pe_ = nf_ = idle_ = false;
        }
        if (on) {
            if ((!was_on || !(old & TE)) && (next & TE))
                enable_transmitter();
            if ((!was_on || !(old & RE)) && (next & RE)) {
                rx_state_ = rx_state::idle;
                rx_line_ = rx_.af_input(wiring_.af, true);
            }
            if ((old & RE) && !(next & RE)) {
                if (rx_event_) board_.sched().cancel(*rx_event_);
                rx_event_.reset();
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
            rxne_ = false;
        break;
    case ICR:
        if (incoming & (1u << 0)) pe_ = false;
        if (incoming & (1u << 1)) fe_ = false;
        if (incoming & (1u << 2)) nf_ = false;
        if (incoming & (1u << 3)) ore_ = false;
        if (incoming & (1u << 4)) idle_ = false;
        if (incoming & (1u << 6)) tc_ = false;
        break;
    case TDR:
        regs_.value(TDR) = next;
        tdr_ = static_cast<std::uint16_t>(next & 0x1FF);
        txe_ = false;
        tc_ = false;
        try_load();
        break;
    default:
        regs_.value(word) = next;
        break;
    }
    update_irq();
}

// ---- transmitter ----

void stm32_usart::set_tx(bool level) { tx_.set_af_output(wiring_.af, level); }

void stm32_usart::enable_transmitter()
{
    // Setting TE queues an idle frame (a frame time of 1s) before the first data.
    if (!shifting_ && rate_valid()) {
        start_frame(true, 0);
        return;
    }
    try_load();
}

void stm32_usart::try_load()
{
    const std::uint32_t cr1 = regs_.value(CR1);
    if (shifting_ || txe_ || !(cr1 & UE) || !(cr1 & TE))
        return;
    if (!rate_valid()) {
        if (!warned_rate_)
            board_.warn(wiring_.name + ": BRR " + std::to_string(regs_.value(BRR)) +
                        " with a kernel clock of " + std::to_string(board_.clocks().*wiring_.kernel_clock) +
                        " Hz cannot run (BRR must be at least 16): nothing is sent");
        warned_rate_ = true;
        return;
    }
    txe_ = true;  // TDR moves into the shift register
    start_frame(false, tdr_);
}

void stm32_usart::start_frame(bool idle, std::uint16_t data)
{
    const frame_format f = format();
    const time_ps t0 = board_.now();
    shifting_ = true;
    tx_events_.clear();
    if (!idle) {
        // Start bit, then data LSB first (the parity bit replaces the MSB), then stop.
        const unsigned payload = f.parity ? f.data_bits - 1 : f.data_bits;
        std::uint32_t bits = data & ((1u << payload) - 1u);
        if (f.parity) {
            const bool ones_odd = __builtin_popcount(bits) & 1;
            const bool parity_bit = f.odd ? !ones_odd : ones_odd;
            if (parity_bit)
                bits |= 1u << payload;
        }
        bool level = true;
        for (unsigned i = 0; i <= f.data_bits + 1; ++i) {
            const bool next = i == 0 ? false : i > f.data_bits ? true : ((bits >> (i - 1)) & 1u);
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
        if (!idle && txe_)
            tc_ = true;  // a data frame is out and nothing waits in TDR
        try_load();
        update_irq();
    }));
}

// ---- receiver ----

bool stm32_usart::rx_level_at(time_ps t) const
{
    bool level = true;
    for (const auto& [when, l] : rx_edges_) {
        if (when > t)
            break;
        level = l;
    }
    return level;
}

void stm32_usart::rx_edge(bool level)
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

void stm32_usart::rx_start(time_ps t0)
{
    if (idle_event_) board_.sched().cancel(*idle_event_);
    idle_event_.reset();
    idle_at_ = never;
    rx_state_ = rx_state::start;
    rx_t0_ = t0;
    rx_edges_.assign(1, {t0, false});
    if (!rate_valid()) {
        rx_state_ = rx_state::idle;
        return;
    }
    rx_next_ = half_bit_time(t0, 1);
    rx_event_ = board_.sched().at(rx_next_, [this] {
        rx_event_.reset();
        rx_check_start();
    });
    update_irq();
}

void stm32_usart::rx_check_start()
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
    rx_event_ = board_.sched().at(rx_next_, [this] {
        rx_event_.reset();
        rx_finish();
    });
}

void stm32_usart::rx_finish()
{
    const frame_format f = format();
    std::uint32_t bits = 0;
    for (unsigned i = 1; i <= f.data_bits; ++i)
        if (rx_level_at(half_bit_time(rx_t0_, 2 * i + 1)))
            bits |= 1u << (i - 1);
    const bool stop_ok = rx_level_at(board_.now());
    bool parity_ok = true;
    std::uint16_t data = static_cast<std::uint16_t>(bits);
    if (f.parity) {
        const bool ones_odd = __builtin_popcount(bits) & 1;
        parity_ok = f.odd ? ones_odd : !ones_odd;
        data = static_cast<std::uint16_t>(bits & ((1u << (f.data_bits - 1)) - 1u));
    }
    if (rxne_ && !(regs_.value(CR3) & OVRDIS)) {
        ore_ = true;  // RDR still unread: the new byte is lost
    } else {
        rdr_ = data;
        rxne_ = true;
    }
    if (!stop_ok) fe_ = true;
    if (!parity_ok) pe_ = true;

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
        idle_at_ = half_bit_time(board_.now(), f.halves());
        idle_event_ = board_.sched().at(idle_at_, [this] {
            idle_event_.reset();
            idle_at_ = never;
            if (rx_state_ == rx_state::idle && rx_line_) {
                idle_ = true;
                update_irq();
            }
        });
    }
    update_irq();
}

// ---- reset ----

void stm32_usart::abort_all()
{
    for (auto id : tx_events_)
        board_.sched().cancel(id);
    tx_events_.clear();
    shifting_ = false;
    tx_end_ = never;
    for (auto* e : {&rx_event_, &idle_event_}) {
        if (*e) board_.sched().cancel(**e);
        e->reset();
    }
    rx_state_ = rx_state::idle;
    rx_next_ = idle_at_ = never;
    rx_edges_.clear();
    set_tx(true);
}

void stm32_usart::reset()
{
    abort_all();
    regs_.reset();
    txe_ = tc_ = true;
    rxne_ = ore_ = fe_ = pe_ = nf_ = idle_ = false;
    tdr_ = rdr_ = 0;
    update_irq();
}

}  // namespace vboard
