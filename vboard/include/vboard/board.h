// One virtual board: time, the bus and its models, the pins, the clock tree,
// the interrupt lines, and the parts wired to the pins.
#pragma once

#include "vboard/bus.h"
#include "vboard/part.h"
#include "vboard/history.h"
#include "vboard/pin.h"
#include "vboard/time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard {

// Named clock signals, in Hz, as the chip's clock controller publishes them.
using clock_values = std::vector<std::pair<std::string_view, std::uint64_t>>;

// What a warning is about: two drivers fighting on a pin, a byte a terminal
// could not frame, a peripheral used against its manual.
inline constexpr std::string_view warning_kinds[] = {"contention", "framing", "peripheral"};

struct board_options {
    bool hse_present = true;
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

    // Clocks by name ("HCLK", "PCLK1"): 0 for one nobody has published.
    std::uint64_t clock(std::string_view name) const;
    // Sets every clock given, then tells the subscribers of those that
    // changed, in the order they subscribed, and the core last.
    void publish_clocks(const clock_values& values);
    void on_clock(std::string_view name, std::function<void(std::uint64_t hz)> fn);
    // The clock the core runs on (the chip's; "HCLK" until a chip says).
    void set_core_clock_name(std::string_view name) { core_clock_name_ = std::string(name); }
    std::uint64_t core_clock() const { return clock(core_clock_name_); }
    // The one CPU front-end running on the board hears of core clock changes
    // here; it clears the slot when it goes.
    void on_core_clock(std::function<void(std::uint64_t hz)> fn) { core_clock_ = std::move(fn); }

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
    part& add_part(std::unique_ptr<part> p)
    {
        parts_.push_back(std::move(p));
        return *parts_.back();
    }
    // The models of the chip's blocks, by block name ("USART2").
    void name_block(std::string_view name, peripheral& model) { blocks_[std::string(name)] = &model; }
    peripheral* find_block(std::string_view name) const;
    template <typename T>
    T& block(std::string_view name) const
    {
        T* p = dynamic_cast<T*>(find_block(name));
        if (p == nullptr)
            throw std::logic_error("the board has no " + std::string(name) + " of the kind asked for");
        return *p;
    }

    part* find_part(std::string_view name);
    const std::vector<std::unique_ptr<part>>& parts() const { return parts_; }

    // Warnings during a run, one line each, with the time. Each is of a
    // kind (warning_kinds) that a scenario may allow by name.
    void warn(const std::string& message) { warn("peripheral", message); }
    void warn(std::string_view kind, const std::string& message);
    void on_warning(std::function<void(time_ps, const std::string&)> fn)
    {
        if (!fn)
            warning_ = nullptr;
        else
            warning_ = [fn = std::move(fn)](time_ps t, std::string_view, const std::string& m) { fn(t, m); };
    }
    void no_warning_handler() { warning_ = nullptr; }
    void on_warning(std::function<void(time_ps, std::string_view kind, const std::string&)> fn)
    {
        warning_ = std::move(fn);
    }

    // Console bytes as the console's terminal part received them, on
    // whichever pins it is attached to: the last megabyte or more,
    // console()[0] being byte console_base() of the run.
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
    std::map<std::string, std::uint64_t, std::less<>> clocks_;
    struct clock_subscription {
        std::string clock;
        std::function<void(std::uint64_t)> fn;
    };
    std::vector<clock_subscription> clock_subscriptions_;
    std::string core_clock_name_ = "HCLK";
    std::function<void(std::uint64_t)> core_clock_;
    std::vector<bool> irq_lines_;
    interrupt_controller* ic_ = nullptr;
    std::function<void()> attention_;
    std::vector<std::unique_ptr<peripheral>> models_;
    std::vector<std::unique_ptr<part>> parts_;
    std::map<std::string, peripheral*, std::less<>> blocks_;
    std::function<void(time_ps, std::string_view, const std::string&)> warning_;
    byte_history console_;
    std::vector<std::function<void(std::uint8_t)>> console_observers_;
};

}  // namespace vboard
