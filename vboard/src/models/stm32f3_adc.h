// ADC1 of the STM32F302x6/8 with the ADC1/2 common registers (RM0365, the
// F3 "fast" ADC): voltage regulator sequence, calibration, enable/ready,
// regular sequences in single or continuous mode paced by the ADC clock,
// EOSMP/EOC/EOS/OVR. Injected channels, watchdogs, offsets, DMA, external
// triggers and differential inputs are not modelled and refuse to be set.
//
// Transfer function: code = min(4095, floor(V / 3.3 V * 4096)), V below 0
// gives 0; 10/8/6-bit results drop the low bits of that code.
#pragma once

#include "models/register_block.h"
#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

struct stm32f3_adc_timing {
    time_ps regulator_startup = us(10);  // datasheet tADCVREG_STUP, max
    unsigned calibration_cycles = 112;   // datasheet tCAL, in ADC clock cycles
    unsigned ready_cycles = 14;          // datasheet tSTAB: one conversion (1.5 + 12.5 cycles)
    std::uint8_t calibration_factor = 0x3F;  // what CALFACT reads after a calibration
};

// The 12-bit code of a voltage against the 3.3 V reference.
std::uint16_t adc_code(double volts);

class stm32f3_adc final : public register_block {
public:
    // The common registers, mapped separately at their own base.
    class common_block final : public peripheral {
    public:
        common_block(stm32f3_adc& adc, std::uint32_t base);
        std::string_view name() const override { return "ADC1_2"; }
        std::uint32_t read(std::uint32_t offset, unsigned size) override { return load(offset, size, true); }
        std::uint32_t peek(std::uint32_t offset, unsigned size) override { return load(offset, size, false); }
        void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
        std::uint32_t ccr() const { return regs_.value(0x08); }

    private:
        std::uint32_t load(std::uint32_t offset, unsigned size, bool actions);
        stm32f3_adc& adc_;
        std::uint32_t base_;
        register_file regs_;
    };

    // channel_pins[n]: the pin of external channel n, empty where there is none.
    // Clocks: "kernel" (the RCC's ADC clock) and "bus" (HCLK, for CKMODE).
    stm32f3_adc(board& b, clock_gate gate, const block_description& block, std::uint32_t common_base,
                std::vector<std::string> channel_pins, stm32f3_adc_timing timing = {});

    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    common_block& common() { return common_; }
    const stm32f3_adc_timing& timing() const { return timing_; }
    // The pin of an external channel of ADC1 on this chip ("PA4" for 5), or empty.
    std::string_view channel_pin(unsigned channel) const;
    // ADC kernel clock per CKMODE: the RCC's ADC12 clock or HCLK/1, /2, /4.
    std::uint64_t adc_clock() const;

private:
    friend class common_block;
    struct rank {
        unsigned channel;
        std::uint64_t end_half;  // end of this conversion, half ADC cycles from the sequence start
        std::uint64_t sample_half;
    };

    void refresh() override { sync(); }
    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    // The status flags live in ISR (write 1 to clear).
    std::uint32_t isr_value() const;
    bool flag(std::uint32_t f) const { return (regs_.value(0x00) & f) != 0; }
    void raise(std::uint32_t f) { regs_.value(0x00) |= f; }
    void clear(std::uint32_t f) { regs_.value(0x00) &= ~f; }
    std::uint32_t cr_value() const;
    void write_cr(std::uint32_t value, std::uint32_t incoming);
    void update_irq();
    void reset();

    void start_calibration();
    void enable();
    void start_conversions();
    void stop_conversions();
    void build_sequence();
    time_ps half_cycles(std::uint64_t h) const;  // from the conversion start
    time_ps end_of(std::uint64_t k) const;       // end of conversion k (0-based)
    time_ps sample_end_of(std::uint64_t k) const;
    std::uint64_t conversions_done_by(time_ps t) const;
    std::uint16_t convert(unsigned channel);
    void complete(std::uint64_t k);
    void sync();
    bool wants_event() const;
    void schedule();

    board& board_;
    stm32f3_adc_timing timing_;
    std::uint32_t base_;
    unsigned irq_;
    std::string kernel_clock_, bus_clock_;
    std::vector<std::string> channel_pins_;
    timed_event ready_event_, cal_event_, conv_event_;  // ADRDY, the end of calibration, the next conversion
    common_block common_;

    unsigned vreg_ = 2;  // ADVREGEN: 10 off at reset, 00 intermediate, 01 on
    time_ps vreg_ready_ = never;
    bool enabled_ = false, calibrating_ = false, running_ = false;

    std::uint16_t dr_ = 0;

    // Running sequence
    std::vector<rank> seq_;
    std::uint64_t seq_half_ = 0;  // one sequence, half ADC cycles
    std::uint64_t clock_ = 0;     // ADC clock the sequence runs on
    time_ps start_ = 0;
    bool continuous_ = false;
    std::uint64_t next_k_ = 0;    // next conversion to complete
    std::uint64_t last_k_ = 0;    // conversions in single mode
    std::array<bool, 19> warned_mode_{};
};

}  // namespace vboard
