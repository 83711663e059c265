// A module on the board's pins, driven in physical units through a table of
// named controls. Each control is declared once, with its type, and the table
// answers both a user typing `--set part.control=value` and a front-end that
// lists the controls and sets them by name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vboard {

// A control as `vboard list` shows it.
struct control_info {
    std::string name;
    std::string kind;   // "volts", "level", "duration", "gesture", ...
    std::string range;  // what it takes: "0 to 3.3 V", "high or low"
    std::string help;
    std::string value;  // its value now, written as it would be typed; "" for an action
};

// The controls of one part. A type describes a control's values: its kind,
// the range it takes, a parse() that throws std::invalid_argument with the
// fault of the text ("is outside the range"), and a show() of a value.
class control_table {
public:
    explicit control_table(std::string part) : part_(std::move(part)) {}

    template <typename Type, typename Get, typename Set>
    void add(std::string name, std::string help, Type type, Get get, Set set)
    {
        entries_.push_back({{std::move(name), std::string(type.kind), type.range(), std::move(help), {}},
                            [type, get] { return type.show(get()); },
                            [type, set](std::string_view text) { set(type.parse(text)); }});
    }
    // An action (a turn, a gesture): it has no value to show.
    template <typename Type, typename Set>
    void add_action(std::string name, std::string help, Type type, Set set)
    {
        entries_.push_back({{std::move(name), std::string(type.kind), type.range(), std::move(help), {}},
                            {},
                            [type, set](std::string_view text) { set(type.parse(text)); }});
    }

    std::vector<control_info> list() const;
    // Throws std::invalid_argument "PART.CONTROL: 'TEXT' fault (takes RANGE)",
    // or naming the known controls; a refused value changes nothing.
    void set(std::string_view control, std::string_view value) const;
    std::string get(std::string_view control) const;

private:
    struct entry {
        control_info info;
        std::function<std::string()> get;
        std::function<void(std::string_view)> set;
    };
    const entry& find(std::string_view control) const;

    std::string part_;
    std::vector<entry> entries_;
};

// A signal of a part and the pin it is wired to: {"data", "PB3"}.
struct wire {
    std::string signal;
    std::string pin;
};

class part {
public:
    part(const part&) = delete;
    part& operator=(const part&) = delete;
    virtual ~part() = default;
    virtual std::string_view name() const = 0;
    virtual std::vector<wire> wiring() const = 0;

    std::vector<control_info> controls() const { return controls_.list(); }
    // Throws std::invalid_argument with a one-line reason on an unknown control or bad value.
    void set_control(std::string_view control, std::string_view value) { controls_.set(control, value); }
    std::string control(std::string_view name) const { return controls_.get(name); }

protected:
    explicit part(std::string name) : controls_(std::move(name)) {}
    control_table& table() { return controls_; }

private:
    control_table controls_;
};

}  // namespace vboard
