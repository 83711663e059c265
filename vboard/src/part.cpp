#include "vboard/part.h"

#include "vboard/names.h"

#include <stdexcept>

namespace vboard {
namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<control_info> control_table::list() const
{
    std::vector<control_info> out;
    for (const auto& e : entries_) {
        out.push_back(e.info);
        if (e.get)
            out.back().value = e.get();
    }
    return out;
}

const control_table::entry& control_table::find(std::string_view control) const
{
    for (const auto& e : entries_)
        if (e.info.name == control)
            return e;
    std::vector<std::string> known;
    for (const auto& e : entries_)
        known.push_back(e.info.name);
    throw std::invalid_argument(part_ + " has no control '" + std::string(control) + "'" +
                                suggestion(control, known, "controls"));
}

void control_table::set(std::string_view control, std::string_view value) const
{
    const entry& e = find(control);
    const std::string_view text = trimmed(value);
    try {
        e.set(text);
    } catch (const std::invalid_argument& fault) {
        throw std::invalid_argument(part_ + "." + e.info.name + ": '" + std::string(text) + "' " + fault.what() +
                                    " (takes " + e.info.range + ")");
    }
}

std::string control_table::get(std::string_view control) const
{
    const entry& e = find(control);
    return e.get ? e.get() : std::string();
}

}  // namespace vboard
