#include "models/stm32_gpio.h"


namespace vboard {
namespace {

constexpr std::uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14,
                        BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24, BRR = 0x28;
constexpr std::uint32_t LCKK = 1u << 16;

// Pins of a port whose 2-bit (or 4-bit) fields differ.
std::uint32_t pins_in(std::uint32_t field_mask_per_pin, unsigned width, unsigned first_pin, std::uint32_t diff)
{
    std::uint32_t p = 0;
    for (unsigned i = 0; i < 32 / width; ++i)
        if (diff & (field_mask_per_pin << (i * width)))
            p |= 1u << (first_pin + i);
    return p;
}

// Field mask of the given pins, for a register with width bits per pin.
std::uint32_t fields_of(std::uint32_t pins, unsigned width, unsigned first_pin)
{
    std::uint32_t m = 0;
    const std::uint32_t one = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
    for (unsigned i = 0; i < 32 / width; ++i)
        if (pins & (1u << (first_pin + i)))
            m |= one << (i * width);
    return m;
}

// The F4's ports have no BRR (the block's param "brr" is 0); BSRR's upper
// half does its work there.
std::vector<register_decl> gpio_registers(const block_description& block)
{
    std::vector<register_decl> r{
        {MODER, "MODER", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {OTYPER, "OTYPER", 0, 0xFFFF, 0xFFFF},
        {OSPEEDR, "OSPEEDR", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {PUPDR, "PUPDR", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {IDR, "IDR", 0, 0, 0},
        {ODR, "ODR", 0, 0xFFFF, 0xFFFF},
        {BSRR, "BSRR", 0, 0, 0xFFFFFFFF},
        {LCKR, "LCKR", 0, 0, 0x1FFFF},
        {AFRL, "AFRL", 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {AFRH, "AFRH", 0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    if (block.param("brr").value_or(1) != 0)
        r.push_back({BRR, "BRR", 0, 0, 0xFFFF});
    return r;
}

}  // namespace

stm32_gpio::stm32_gpio(board& b, clock_gate gate, const block_description& block)
    : register_block(register_file(std::string(block.name), block.base, gpio_registers(block)), std::move(gate)),
      board_(b)
{
    regs_.set_resets(block.resets);
    const char letter = block.name.back();
    for (unsigned n = 0; n < 16; ++n)
        pins_[n] = &board_.pin_at(std::string("P") + letter + std::to_string(n));
    apply(0xFFFF);
    gate_->on_reset([this] { reset(); });
}

void stm32_gpio::reset()
{
    regs_.reset();
    lock_step_ = 0;
    locked_ = false;
    apply(0xFFFF);
}

std::uint32_t stm32_gpio::idr() const
{
    std::uint32_t v = 0;
    for (unsigned n = 0; n < 16; ++n)
        if (pins_[n]->input_bit())
            v |= 1u << n;
    return v;
}

void stm32_gpio::apply(std::uint32_t changed_pins)
{
    const std::uint32_t moder = regs_.value(MODER), otyper = regs_.value(OTYPER), pupdr = regs_.value(PUPDR),
                        odr = regs_.value(ODR);
    const std::uint64_t afr = regs_.value(AFRL) | (static_cast<std::uint64_t>(regs_.value(AFRH)) << 32);
    for (unsigned n = 0; n < 16; ++n) {
        if (!(changed_pins & (1u << n)))
            continue;
        static constexpr pin_mode modes[4] = {pin_mode::input, pin_mode::output, pin_mode::alternate, pin_mode::analog};
        static constexpr pull pulls[3] = {pull::none, pull::up, pull::down};
        pins_[n]->set_output((odr >> n) & 1u);
        pins_[n]->configure(modes[(moder >> (2 * n)) & 3u], static_cast<std::uint8_t>((afr >> (4 * n)) & 0xFu),
                            (otyper >> n) & 1u, pulls[(pupdr >> (2 * n)) & 3u]);
    }
}

void stm32_gpio::write_odr(std::uint32_t odr)
{
    std::uint32_t& slot = regs_.value(ODR);
    const std::uint32_t changed = (slot ^ odr) & 0xFFFF;
    slot = odr & 0xFFFF;
    for (unsigned n = 0; n < 16; ++n)
        if (changed & (1u << n))
            pins_[n]->set_output((odr >> n) & 1u);
}

void stm32_gpio::write_lckr(std::uint32_t value)
{
    // The key sequence: LCKK=1, LCKK=0, LCKK=1, each with the same pin bits.
    const bool k = value & LCKK;
    const std::uint32_t pins = value & 0xFFFF;
    if (locked_)
        return;  // frozen until reset
    if (lock_step_ == 0 || pins != lock_key_) {
        lock_step_ = k ? 1 : 0;
        lock_key_ = pins;
        regs_.value(LCKR) = pins;
        return;
    }
    const bool expected = lock_step_ == 1 ? false : true;
    if (k != expected) {
        lock_step_ = k ? 1 : 0;
        return;
    }
    if (++lock_step_ == 3) {
        locked_ = true;
        regs_.value(LCKR) = pins | LCKK;
    }
}

std::uint32_t stm32_gpio::read_word(std::uint32_t word)
{
    switch (word) {
    case IDR: return idr();
    case BSRR:
    case BRR: return 0;  // write-only
    default: return regs_.value(word);
    }
}

void stm32_gpio::write_word(const reg_write& w)
{
    const std::uint32_t word = w.word, offset = w.offset, value = w.value, incoming = w.incoming;
    std::uint32_t next = w.next;
    switch (word) {
    case ODR: write_odr(next); return;
    case BSRR: {
        const std::uint32_t set = incoming & 0xFFFF, clear = incoming >> 16;
        write_odr(((regs_.value(ODR) & ~clear) | set) & 0xFFFF);  // set wins over reset
        return;
    }
    case BRR: write_odr(regs_.value(ODR) & ~(incoming & 0xFFFF)); return;
    case LCKR:
        if (w.size != 4)
            throw bus_error("write to " + regs_.describe(offset) + ": the lock sequence takes word writes");
        write_lckr(value);
        return;
    default: break;
    }

    // Configuration registers: 2 or 4 bits per pin, or 1 for OTYPER.
    const unsigned width = word == OTYPER ? 1 : (word == AFRL || word == AFRH) ? 4 : 2;
    const unsigned first = word == AFRH ? 8 : 0;
    const std::uint32_t old = regs_.value(word);
    if (locked_) {
        const std::uint32_t frozen = fields_of(regs_.value(LCKR) & 0xFFFF, width, first);
        if ((old ^ next) & frozen) {
            if (!warned_lock_)
                board_.warn("write to " + regs_.describe(offset) + " changes locked pins: those bits are kept");
            warned_lock_ = true;
            next = (next & ~frozen) | (old & frozen);
        }
    }
    if (word == PUPDR)
        for (unsigned n = 0; n < 16; ++n)
            if (((next >> (2 * n)) & 3u) == 3u)
                throw bus_error("write of " + hex32(value) + " to " + regs_.describe(offset) + ": pin " +
                                std::to_string(n) + " pull 11 is reserved");
    regs_.value(word) = next;
    const std::uint32_t field = width == 1 ? 1u : (1u << width) - 1u;
    apply(pins_in(field, width, first, old ^ next));
}

}  // namespace vboard
