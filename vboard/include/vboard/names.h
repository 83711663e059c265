// Unknown names: the closest known ones, and the whole list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

std::size_t edit_distance(std::string_view a, std::string_view b);

// The known names within a small edit of 'word' (or that it is a part of),
// closest first.
std::vector<std::string> close_names(std::string_view word, const std::vector<std::string>& known);

// " (did you mean 'x'? programs: a, b, c)", or " (programs: a, b, c)" when
// nothing is close; 'kind' names the list ("programs").
std::string suggestion(std::string_view word, const std::vector<std::string>& known, std::string_view kind);

// Why a file cannot be read: "no such file", "is a directory", "permission
// denied", or "" when it can.
std::string unreadable_reason(const std::string& path);

}  // namespace vboard
