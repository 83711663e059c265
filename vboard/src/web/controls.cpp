#include "web/controls.h"

#include <map>
#include <regex>

namespace vboard::web {
namespace {

// The kind's unit, else the one its range ends with ("0.1 to 1000 detents/s").
std::string unit_of(std::string_view kind, std::string_view range)
{
    static const std::map<std::string, std::string, std::less<>> units{
        {"volts", "V"},     {"celsius", "\u00b0C"}, {"percent", "%"}, {"Hz", "Hz"},         {"baud", "baud"},
        {"detents", "detents"}, {"bits", "bits"}, {"bit", "bit"}, {"duration", "s, ms, us"},
    };
    if (const auto it = units.find(kind); it != units.end())
        return it->second;
    static const std::regex trailing(R"( to -?[0-9]+(?:\.[0-9]+)? ([^ ,;()]+)$)");
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_search(range.begin(), range.end(), m, trailing))
        return m[1].str();
    return {};
}

}  // namespace

std::optional<std::pair<double, double>> range_in(std::string_view text)
{
    static const std::regex range(R"((-?[0-9]+(?:\.[0-9]+)?) to (-?[0-9]+(?:\.[0-9]+)?))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, range))
        return std::nullopt;
    return std::pair{std::stod(m[1].str()), std::stod(m[2].str())};
}

std::vector<control_view> control_panel::table() const
{
    std::vector<control_view> out;
    for (const auto& p : session_.the_board().parts()) {
        for (const auto& c : p->controls()) {
            control_view v{std::string(p->name()), c.name, c.kind, unit_of(c.kind, c.range), c.range, c.help, c.value, {}, {}};
            if (const auto r = range_in(c.range)) {
                v.min = r->first;
                v.max = r->second;
            }
            out.push_back(std::move(v));
        }
    }
    return out;
}

void control_panel::set(std::string_view target, std::string_view value)
{
    session_.set_control(target, value);
    ++generation_;
}

}  // namespace vboard::web
