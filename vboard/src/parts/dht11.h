// The DHT11 temperature and humidity sensor on its module: one data line,
// open-drain on both sides, with the module's pull-up. Idle, the sensor
// listens; a low of at least 18 ms that is then let go is a start signal,
// which it answers after 20-40 us with 80 us low, 80 us high, 40 bits (50 us
// low, then 26-28 us high for a 0 or 70 us for a 1, MSB first) and a last
// 50 us low. While it answers it does not listen.
#pragma once

#include "vboard/board.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// Lengths of the phases of one answer.
struct dht11_timing {
    time_ps answer_delay;  // line let go -> sensor pulls low
    time_ps answer_low;
    time_ps answer_high;
    time_ps bit_low;
    time_ps zero_high;
    time_ps one_high;
    time_ps end_low;
};

// A reading in the sensor's bytes: whole units and the byte after each.
struct dht11_reading {
    std::uint8_t humidity = 55, humidity_tenths = 0;
    std::uint8_t temperature = 25, temperature_tenths = 0;
    // humidity, its tenths, temperature, its tenths, then the low byte of their sum
    std::array<std::uint8_t, 5> frame() const;
};

class dht11 final : public part {
public:
    static constexpr time_ps start_low_min = ms(18);
    static constexpr unsigned frame_bits = 40;
    // The datasheet's typical times; where it gives a range, its middle.
    static dht11_timing typical();
    // The limits jitter draws from: the datasheet's ranges, and 5 % either
    // side where it gives a single figure.
    static dht11_timing shortest();
    static dht11_timing longest();

    explicit dht11(board& b, std::string data_pin = "PB3");

    std::string_view name() const override { return "dht11"; }
    std::vector<wire> wiring() const override { return {{"data", line_.name()}}; }

    void set_reading(const dht11_reading& r) { reading_ = r; }
    const dht11_reading& reading() const { return reading_; }
    void set_present(bool present);
    bool present() const { return present_; }
    // Flip this bit of the next frame that reaches the host undisturbed.
    void corrupt_next(std::optional<unsigned> bit) { corrupt_ = bit; }
    void stop_after(unsigned bits) { stop_after_ = bits; }
    // A read sooner than this after the last measurement gets that measurement again.
    void set_min_interval(time_ps t) { min_interval_ = t; }
    void set_jitter(bool on) { jitter_ = on; }
    void set_seed(std::uint64_t seed) { seed_ = rng_ = seed; }

    // What the sensor did, for tests and the README's story.
    struct answer {
        time_ps started;                  // when it took the start signal
        std::array<std::uint8_t, 5> frame;  // as sent, corruption included
        unsigned bits_sent;
        bool disturbed;                   // someone held the line low while the sensor let go
        bool measured;                    // a fresh measurement, not the previous one again
    };
    const std::vector<answer>& answers() const { return answers_; }
    // Lows the sensor saw end without taking them as a start signal, and how long.
    const std::vector<time_ps>& ignored_lows() const { return ignored_; }
    bool busy() const { return busy_; }

private:
    void check_sum();
    void line_changed(bool level);
    void begin_answer();
    void next_phase();
    void finish();
    void release();
    void pull_low();
    time_ps draw(time_ps lo, time_ps typ, time_ps hi);

    board& board_;
    pin& line_;
    std::string who_;
    dht11_reading reading_;
    bool present_ = true;
    std::optional<unsigned> corrupt_;
    unsigned stop_after_ = frame_bits;
    time_ps min_interval_ = 0;
    bool jitter_ = false;
    std::uint64_t seed_ = 1, rng_ = 1;

    bool busy_ = false;
    bool pulling_ = false;
    std::optional<time_ps> low_since_;
    std::optional<dht11_reading> measurement_;
    time_ps measured_at_ = 0;
    struct phase {
        bool low;
        time_ps length;
        bool bit_high;  // the high that tells a bit's value
    };
    std::vector<phase> phases_;
    std::size_t next_ = 0;
    std::optional<unsigned> applied_corruption_;
    std::optional<scheduler::event_id> event_;
    std::vector<answer> answers_;
    std::vector<time_ps> ignored_;
};

}  // namespace vboard
