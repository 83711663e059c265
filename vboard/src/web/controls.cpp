#include "web/controls.h"

#include "parts/control_text.h"

#include <regex>

namespace vboard::web {
namespace {

std::string unit_of(std::string_view kind)
{
    static const std::map<std::string, std::string, std::less<>> units{
        {"volts", "V"},        {"celsius", "\u00b0C"}, {"percent", "%"},    {"Hz", "Hz"},
        {"baud", "baud"},      {"detents", "detents"}, {"detents/s", "detents/s"},
        {"bits", "bits"},      {"bit", "bit"},         {"duration", "s, ms, us"},
    };
    const auto it = units.find(kind);
    return it == units.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::pair<double, double>> range_in(std::string_view help)
{
    static const std::regex range(R"((-?[0-9]+(?:\.[0-9]+)?) to (-?[0-9]+(?:\.[0-9]+)?))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(help.begin(), help.end(), m, range))
        return std::nullopt;
    return std::pair{std::stod(m[1].str()), std::stod(m[2].str())};
}

control_panel::control_panel(session& s, const std::vector<std::pair<std::string, std::string>>& initial)
    : session_(s)
{
    for (const auto& [target, value] : initial)
        values_[target] = std::string(trim(value));
}

std::vector<control_view> control_panel::table() const
{
    std::vector<control_view> out;
    for (const auto& p : session_.the_board().parts()) {
        for (const auto& c : p->controls()) {
            control_view v{std::string(p->name()), c.name, c.kind, unit_of(c.kind), c.help, c.initial, {}, {}};
            if (const auto it = values_.find(v.part + "." + v.name); it != values_.end())
                v.value = it->second;
            if (const auto r = range_in(c.help)) {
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
    values_[std::string(target)] = std::string(trim(value));
    ++generation_;
}

}  // namespace vboard::web
