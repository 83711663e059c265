// The TCS3200 colour-to-frequency sensor on its module: S2 and S3 (PA8, PA9)
// select the photodiodes (red LL, green HH, blue LH, clear HL), and OUT (PA1)
// is a 50 % square wave whose frequency follows the light through that
// filter, scaled by S0/S1 to 100 %, 20 % or 2 % of the converter's full
// scale. The module ties OE low and holds S0 and S1; the program drives
// neither, so the scaling is a control here.
//
// Datasheet figures: full scale 600 kHz (typical) at 100 %, a dark
// frequency of 2 Hz (typical, 12 Hz at most), both scaled alike. A change of
// filter or light takes effect at the next rising edge, so every period on
// OUT is whole.
#pragma once

#include "vboard/board.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class tcs3200_filter : std::uint8_t { red, green, blue, clear };

class tcs3200 final : public part {
public:
    static constexpr double full_scale_hz = 600'000;
    static constexpr double typical_dark_hz = 2;
    static constexpr double default_white_hz = 10'000;

    explicit tcs3200(board& b, std::string s2_pin = "PA8", std::string s3_pin = "PA9", std::string out_pin = "PA1");

    std::string_view name() const override { return "tcs3200"; }
    std::vector<wire> wiring() const override;

    // The scene as red, green, blue in 0..1 of the white level.
    void set_light(const std::array<double, 3>& rgb);
    // Output at 100 % for a white scene, in Hz.
    void set_white(double hz);
    // Per-filter output frequencies on OUT (red, green, blue), in place of
    // the light; scaling and dark offset do not apply. nullopt: the light again.
    void set_frequencies(std::optional<std::array<double, 3>> hz);
    void set_dark(double hz);
    // 100, 20 or 2 (percent).
    void set_scaling(unsigned percent);
    void set_present(bool present);

    tcs3200_filter filter() const;
    // What OUT produces now through the selected filter, in Hz (0: no edges).
    double output_hz() const { return output_hz(filter()); }
    double output_hz(tcs3200_filter f) const;
    // Rising edges sent so far.
    std::uint64_t periods() const { return periods_; }

private:
    void inputs_changed();
    void rise();
    void fall();
    void cancel();

    board& board_;
    pin &s2_, &s3_, &out_;
    std::string who_;
    std::array<double, 3> light_{1, 1, 1};
    double white_hz_ = default_white_hz;
    std::optional<std::array<double, 3>> frequencies_;
    double dark_hz_ = typical_dark_hz;
    unsigned scaling_ = 100;
    bool present_ = true;

    bool stopped_ = true;  // no period running
    time_ps period_ = 0;
    time_ps period_start_ = 0;
    std::optional<scheduler::event_id> event_;
    std::uint64_t periods_ = 0;
};

}  // namespace vboard
