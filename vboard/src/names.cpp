#include "vboard/names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vboard {

// Levenshtein with a swap of two neighbours as one edit ("rnu" is one from "run").
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    const std::size_t w = b.size() + 1;
    std::vector<std::size_t> d((a.size() + 1) * w);
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i * w] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t v = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[(i - 2) * w + j - 2] + 1);
            d[i * w + j] = v;
        }
    return d.back();
}

std::vector<std::string> close_names(std::string_view word, const std::vector<std::string>& known)
{
    // a third of the word may be wrong, at most two letters, so that short
    // names do not all look alike
    const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
    std::vector<std::pair<std::size_t, std::string>> near;
    if (word.empty() || word.size() > 64)
        return {};
    for (const auto& k : known) {
        const std::size_t d = edit_distance(word, k);
        if (d <= allowed)
            near.emplace_back(d, k);
        else if (word.size() >= 3 && k.find(word) != std::string::npos)
            near.emplace_back(allowed + 1, k);  // 'voltage' in 'analog.voltage'
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (auto& n : near)
        out.push_back(std::move(n.second));
    return out;
}

std::string suggestion(std::string_view word, const std::vector<std::string>& known, std::string_view kind)
{
    std::string list;
    for (const auto& k : known)
        list += (list.empty() ? "" : ", ") + k;
    const auto near = close_names(word, known);
    std::string out = " (";
    if (!near.empty())
        out += "did you mean '" + near.front() + "'? ";
    if (list.empty())
        return near.empty() ? std::string() : out.substr(0, out.size() - 1) + ")";
    return out + std::string(kind) + ": " + list + ")";
}

std::string unreadable_reason(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!fs::exists(st))
        return "no such file";
    if (fs::is_directory(st))
        return "is a directory";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return errno == EACCES ? "permission denied" : std::strerror(errno);
    return "";
}

}  // namespace vboard
