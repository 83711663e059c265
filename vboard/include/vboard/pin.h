// A package pin: what the chip drives onto it, what the parts on the board do
// to it, and the level or voltage that results. Observers hear only changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

enum class pin_mode : std::uint8_t { input, output, alternate, analog };
enum class pull : std::uint8_t { none, up, down };

// What one party does to the line.
enum class drive : std::uint8_t {
    none,       // high impedance
    low,        // strong low (push-pull or open-drain)
    high,       // strong high (push-pull)
    pull_up,    // resistor to the supply
    pull_down,  // resistor to ground
};

inline constexpr double supply_volts = 3.3;

class pin {
public:
    using observer = std::function<void(bool level)>;
    using contention_handler = std::function<void(const pin&, const std::string& who)>;
    using contention_observer = std::function<void(bool fighting)>;

    explicit pin(std::string name) : name_(std::move(name)) {}
    pin(const pin&) = delete;
    pin& operator=(const pin&) = delete;

    const std::string& name() const { return name_; }

    // The chip's side, set by its GPIO model.
    void configure(pin_mode mode, std::uint8_t af, bool open_drain, pull p);
    void set_output(bool odr);
    pin_mode mode() const { return mode_; }
    std::uint8_t af() const { return af_; }
    bool open_drain() const { return open_drain_; }

    // A peripheral's output on alternate function af (e.g. USART2 TX on AF7).
    // It reaches the line only while the pin is switched to that function.
    void set_af_output(std::uint8_t af, bool level);
    // What a peripheral input on alternate function af sees: the line while
    // the pin is switched to it, else the idle level given.
    bool af_input(std::uint8_t af, bool idle) const
    {
        return (mode_ == pin_mode::alternate && af_ == af) ? level_ : idle;
    }

    // A part's side.
    void drive_external(const std::string& who, drive d);
    // An analog source (a module's output); nullopt leaves the line digital.
    void set_voltage(std::optional<double> volts);

    // The resolved line.
    bool level() const { return level_; }
    // What an ADC sees: the analog source if any, else the rail of the level.
    double voltage() const { return volts_ ? *volts_ : (level_ ? supply_volts : 0.0); }
    // What the chip's input register reads: 0 in analog mode.
    bool input_bit() const { return mode_ == pin_mode::analog ? false : level_; }
    // The chip's own strong drive on the line right now.
    drive mcu_drive() const;

    std::size_t observe(observer fn);
    void on_contention(contention_handler fn) { contention_ = std::move(fn); }
    // Hears a strong high and a strong low on the line begin (true) and end
    // (false), after the level observers have heard the new level.
    void observe_contention(contention_observer fn) { contention_observers_.push_back(std::move(fn)); }
    bool in_contention() const { return in_contention_; }

    // Nothing drives the line, strongly or through a pull, and no analog
    // source is on it: its level is only the charge left on it.
    bool floating() const { return floating_; }
    // The analog source on the line, if any.
    std::optional<double> analog_voltage() const { return volts_; }
    // Hears any change of what the line shows: its level, floating, a
    // contention or the analog source's voltage; after the other observers.
    void observe_state(std::function<void()> fn) { state_observers_.push_back(std::move(fn)); }

private:
    void resolve();

    std::string name_;
    pin_mode mode_ = pin_mode::input;
    std::uint8_t af_ = 0;
    bool open_drain_ = false;
    pull pull_ = pull::none;
    bool odr_ = false;
    std::uint16_t af_out_ = 0;      // level of each alternate function's output
    std::uint16_t af_driven_ = 0;   // functions a peripheral drives; the others are inputs
    std::map<std::string, drive> external_;
    std::optional<double> volts_;
    bool level_ = false;
    bool in_contention_ = false;
    bool floating_ = true;
    std::vector<observer> observers_;
    std::vector<std::function<void()>> state_observers_;
    contention_handler contention_;
    std::vector<contention_observer> contention_observers_;
};

}  // namespace vboard
