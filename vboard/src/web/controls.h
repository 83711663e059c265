// The parts' controls as the page shows them: name, kind and unit, range,
// help and the value now. The one place that reads the parts' control list,
// so a richer table from the parts needs changes here only.
#pragma once

#include "vboard/session.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::web {

struct control_view {
    std::string part;
    std::string name;
    std::string kind;   // what the page picks a widget by: "volts", "level", "flag", ...
    std::string unit;   // shown next to the value; empty when the kind has none
    std::string range;  // what it takes, as the part says: "0 to 3.3 V", "high or low"
    std::string help;
    std::string value;  // its value now; empty for an action (a turn, a gesture)
    std::optional<double> min, max;  // a numeric range, for a slider
};

class control_panel {
public:
    explicit control_panel(session& s) : session_(s) {}

    std::vector<control_view> table() const;
    // "part.control" = value, checked by the part as the CLI's --set is;
    // throws std::invalid_argument with the same one-line reason.
    void set(std::string_view target, std::string_view value);
    // Counts the changes, so a page knows when to read the table again.
    std::uint64_t generation() const { return generation_; }

private:
    session& session_;
    std::uint64_t generation_ = 0;
};

// The numbers of a range that reads "0 to 3.3 V".
std::optional<std::pair<double, double>> range_in(std::string_view text);

}  // namespace vboard::web
