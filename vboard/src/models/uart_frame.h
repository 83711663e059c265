// One asynchronous serial frame, as both ends of a line see it: a start bit,
// the data bits LSB first (the parity bit, when there is one, takes the last
// data slot), then the stop bits. Slots are numbered from the start bit (0);
// the stop bit is slot data_bits + 1. Times are the caller's business.
#pragma once

#include <cstdint>

namespace vboard {

struct uart_format {
    unsigned data_bits = 8;    // bits after the start bit, parity included
    bool parity = false, odd = false;
    unsigned stop_halves = 2;  // stop length in half bits: 1, 2, 3 or 4

    // Length of a whole frame in half bits.
    unsigned halves() const { return 2 * (1 + data_bits) + stop_halves; }
    unsigned stop_slot() const { return data_bits + 1; }
    unsigned payload_bits() const { return parity ? data_bits - 1 : data_bits; }

    // The data bits as sent, the parity bit added.
    std::uint32_t encode(std::uint32_t data) const
    {
        std::uint32_t bits = data & ((1u << payload_bits()) - 1u);
        if (parity && (odd ? !ones_odd(bits) : ones_odd(bits)))
            bits |= 1u << payload_bits();
        return bits;
    }
    // The line level in slot i of a frame carrying the encoded bits.
    bool level(std::uint32_t bits, unsigned slot) const
    {
        return slot == 0 ? false : slot > data_bits ? true : ((bits >> (slot - 1)) & 1u) != 0;
    }

    struct decoded {
        std::uint16_t data;
        bool parity_ok, stop_ok;
    };
    // sample(slot): the line at the middle of that slot.
    template <typename Sample>
    decoded decode(Sample&& sample) const
    {
        std::uint32_t bits = 0;
        for (unsigned i = 1; i <= data_bits; ++i)
            if (sample(i))
                bits |= 1u << (i - 1);
        const bool stop_ok = sample(stop_slot());
        if (!parity)
            return {static_cast<std::uint16_t>(bits), true, stop_ok};
        const bool parity_ok = odd ? ones_odd(bits) : !ones_odd(bits);
        return {static_cast<std::uint16_t>(bits & ((1u << payload_bits()) - 1u)), parity_ok, stop_ok};
    }

private:
    static bool ones_odd(std::uint32_t v) { return (__builtin_popcount(v) & 1) != 0; }
};

}  // namespace vboard
