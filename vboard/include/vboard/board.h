// One virtual board: time, the bus and its models, the pins, the clock tree,
// the interrupt lines, and the parts wired to the pins.
#pragma once

#include "vboard/bus.h"
#include "vboard/history.h"
#include "vboard/pin.h"
#include "vboard/time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// Frequencies the RCC model derives from its registers, in Hz.
struct clock_tree {
    std::uint64_t sysclk = 8'000'000;
    std::uint64_t hclk = 8'000'000;
    std::uint64_t pclk1 = 8'000'000;
    std::uint64_t pclk2 = 8'000'000;
    std::uint64_t tim_apb1 = 8'000'000;  // APB1 timer clock: pclk1, doubled when APB1 is divided
    std::uint64_t tim_apb2 = 8'000'000;
    std::uint64_t adc12 = 0;             // ADC kernel clock, 0 while off
    std::uint64_t usart2 = 8'000'000;
};

struct board_options {
    bool hse_present = true;
};

// A control of a part, as `vboard list` shows it.
struct control_info {
    std::string name;
    std::string kind;  // "volts", "level", "detents", "gesture", ...
    std::string help;
    std::string initial;
};

class board;

// A module on the board's pins, driven in physical units.
class part {
public:
    virtual ~part() = default;
    virtual std::string_view name() const = 0;
    virtual std::vector<control_info> controls() const = 0;
    // Throws std::invalid_argument with a one-line reason on an unknown control or bad value.
    virtual void set_control(std::string_view control, std::string_view value) = 0;
};

// The exception logic a CPU front-end asks before each step it may interrupt.
class interrupt_controller {
public:
    virtual ~interrupt_controller() = default;
    // Exception number to take now (16 + IRQ), given PRIMASK; nullopt if none.
    virtual std::optional<unsigned> next_exception(bool primask) = 0;
    // The core has entered the handler of exc.
    virtual void enter(unsigned exc) = 0;
    // The handler of exc has returned.
    virtual void leave(unsigned exc) = 0;
    // An IRQ line changed level; the NVIC latches pending on assertion, so a
    // short pulse is still taken once.
    virtual void irq_line_changed(unsigned /*irq*/, bool /*level*/) {}
};

class board {
public:
    board(std::string chip, board_options options);
    board(const board&) = delete;
    board& operator=(const board&) = delete;
    ~board();

    const std::string& chip() const { return chip_; }
    const board_options& options() const { return options_; }

    scheduler& sched() { return sched_; }
    time_ps now() const { return sched_.now(); }
    vboard::bus& bus() { return bus_; }

    // Pins by name ("PA2"); created on first use by the GPIO models.
    pin& pin_at(std::string_view name);
    pin* find_pin(std::string_view name);
    const std::map<std::string, std::unique_ptr<pin>, std::less<>>& pins() const { return pins_; }

    const clock_tree& clocks() const { return clocks_; }
    void set_clocks(const clock_tree& c);
    void on_clock_change(std::function<void(const clock_tree&)> fn) { clock_observers_.push_back(std::move(fn)); }
    // The one CPU front-end running on the board hears of HCLK changes here;
    // it clears the slot when it goes.
    void on_core_clock(std::function<void(std::uint64_t hclk)> fn) { core_clock_ = std::move(fn); }

    // Interrupt request lines (IRQ n, not exception numbers), level-sensitive.
    void set_irq(unsigned irq, bool level);
    bool irq_line(unsigned irq) const { return irq < irq_lines_.size() && irq_lines_[irq]; }
    void set_interrupt_controller(interrupt_controller* ic) { ic_ = ic; }
    interrupt_controller* interrupts() { return ic_; }
    // Anything that may make an exception due calls this; the CPU front-end
    // then checks before its next step.
    void request_attention();
    void on_attention(std::function<void()> fn) { attention_ = std::move(fn); }

    // Models and parts live as long as the board.
    template <typename T, typename... A>
    T& add_model(A&&... args)
    {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        models_.push_back(std::move(p));
        return ref;
    }
    template <typename T, typename... A>
    T& add_part(A&&... args)
    {
        auto p = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *p;
        parts_.push_back(std::move(p));
        return ref;
    }
    part* find_part(std::string_view name);
    const std::vector<std::unique_ptr<part>>& parts() const { return parts_; }

    // Warnings during a run (pin contention, a byte a terminal could not
    // frame): one line each, with the time.
    void warn(const std::string& message);
    void on_warning(std::function<void(time_ps, const std::string&)> fn) { warning_ = std::move(fn); }

    // Console bytes as the terminal on USART2 received them: the last
    // megabyte or more, console()[0] being byte console_base() of the run.
    void console_receive(std::uint8_t byte);
    const std::string& console() const { return console_.text(); }
    std::uint64_t console_base() const { return console_.base(); }
    std::uint64_t console_end() const { return console_.end(); }
    void on_console(std::function<void(std::uint8_t)> fn) { console_observers_.push_back(std::move(fn)); }

private:
    std::string chip_;
    board_options options_;
    scheduler sched_;
    vboard::bus bus_;
    std::map<std::string, std::unique_ptr<pin>, std::less<>> pins_;
    clock_tree clocks_;
    std::vector<std::function<void(const clock_tree&)>> clock_observers_;
    std::function<void(std::uint64_t)> core_clock_;
    std::vector<bool> irq_lines_;
    interrupt_controller* ic_ = nullptr;
    std::function<void()> attention_;
    std::vector<std::unique_ptr<peripheral>> models_;
    std::vector<std::unique_ptr<part>> parts_;
    std::function<void(time_ps, const std::string&)> warning_;
    byte_history console_;
    std::vector<std::function<void(std::uint8_t)>> console_observers_;
};

}  // namespace vboard
