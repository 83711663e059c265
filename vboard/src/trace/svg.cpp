#include "trace/svg.h"

#include "vboard/names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vboard {
namespace {

char value_at(const vcd_signal& s, time_ps t)
{
    auto it = std::upper_bound(s.changes.begin(), s.changes.end(), t,
                               [](time_ps v, const vcd_signal::change& c) { return v < c.at; });
    if (it == s.changes.begin())
        return 'x';
    return std::prev(it)->value;
}

std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string esc(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string byte_text(std::uint8_t v)
{
    switch (v) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case ' ': return "\u2423";  // the open box that shows a space
    default: break;
    }
    if (v >= 0x21 && v < 0x7f)
        return std::string(1, static_cast<char>(v));
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// A tick step of 1, 2 or 5 times a power of ten giving about 'want' ticks.
time_ps tick_step(time_ps span, int want)
{
    const double raw = static_cast<double>(span) / want;
    double p = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (p * m >= raw)
            return std::max<time_ps>(1, static_cast<time_ps>(p * m));
    }
    return static_cast<time_ps>(p * 10);
}

}  // namespace

std::vector<uart_byte> decode_uart(const vcd_signal& s, std::uint32_t baud, time_ps end_of_trace)
{
    std::vector<uart_byte> out;
    if (baud == 0)
        return out;
    const double bit = 1e12 / baud;
    auto at = [&](time_ps start, double bits) { return start + static_cast<time_ps>(bit * bits); };
    std::size_t i = 1;
    while (i < s.changes.size()) {
        if (!(s.changes[i].value == '0' && s.changes[i - 1].value == '1')) {
            ++i;
            continue;
        }
        const time_ps t0 = s.changes[i].at;
        if (at(t0, 10) > end_of_trace)
            break;
        std::uint8_t v = 0;
        bool ok = value_at(s, at(t0, 0.5)) == '0' && value_at(s, at(t0, 9.5)) == '1';
        for (int b = 0; ok && b < 8; ++b) {
            const char c = value_at(s, at(t0, 1.5 + b));
            if (c != '0' && c != '1')
                ok = false;
            if (c == '1')
                v = static_cast<std::uint8_t>(v | (1u << b));
        }
        const time_ps resume = at(t0, ok ? 9.5 : 0.5);
        if (ok)
            out.push_back({t0, at(t0, 10), v});
        while (i < s.changes.size() && s.changes[i].at <= resume)
            ++i;
    }
    return out;
}

std::string render_svg(const vcd_trace& trace, const svg_options& o)
{
    const time_ps from = o.from.value_or(0);
    const time_ps to = o.to.value_or(trace.end);
    if (to <= from)
        throw std::invalid_argument("the window from " + format_time(from) + " to " + format_time(to) + " is empty");

    std::vector<const vcd_signal*> rows;
    if (o.pins.empty()) {
        for (const auto& s : trace.signals)
            rows.push_back(&s);
    } else {
        for (const auto& name : o.pins) {
            const vcd_signal* s = trace.find(name);
            if (s == nullptr) {
                std::vector<std::string> known;
                for (const auto& t : trace.signals)
                    known.push_back(t.short_name);
                throw std::invalid_argument("the trace has no signal " + name + suggestion(name, known, "signals"));
            }
            rows.push_back(s);
        }
    }
    for (const auto& u : o.uart) {
        if (trace.find(u.pin) == nullptr)
            {
            std::vector<std::string> known;
            for (const auto& t : trace.signals)
                known.push_back(t.short_name);
            throw std::invalid_argument("the trace has no signal " + u.pin + " to decode" +
                                        suggestion(u.pin, known, "signals"));
        }
    }

    // the label column fits the longest name (7.2 px a monospace character at 12 px)
    std::size_t longest = 0;
    for (const auto* s : rows)
        longest = std::max(longest, s->short_name.size());
    const int label_w = std::max(80, 16 + static_cast<int>(7.2 * static_cast<double>(longest))), right = 16, top = o.title.empty() ? 12 : 36, row_h = 48, axis_h = 34;
    const int width = std::max(o.width, label_w + right + 100);
    const int plot_w = width - label_w - right;
    const int height = top + static_cast<int>(rows.size()) * row_h + axis_h;
    const double span = static_cast<double>(to - from);
    auto x_of = [&](time_ps t) { return label_w + (static_cast<double>(t - from) / span) * plot_w; };

    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" font-family=\"monospace\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    if (!o.title.empty())
        svg += "<text x=\"" + std::to_string(label_w) + "\" y=\"22\" font-size=\"14\" fill=\"#222\">" + esc(o.title) +
               "</text>\n";

    // alternate rows shaded, so each line is read against its own name
    for (std::size_t r = 1; r < rows.size(); r += 2)
        svg += "<rect x=\"0\" y=\"" + std::to_string(top + static_cast<int>(r) * row_h) + "\" width=\"" +
               std::to_string(width) + "\" height=\"" + std::to_string(row_h) + "\" fill=\"#f3f5f8\"/>\n";

    // time grid and axis
    const time_ps step = tick_step(to - from, 8);
    const int axis_y = top + static_cast<int>(rows.size()) * row_h + 6;
    for (time_ps t = (from + step - 1) / step * step; t <= to; t += step) {
        const std::string x = num(x_of(t));
        svg += "<line x1=\"" + x + "\" y1=\"" + std::to_string(top) + "\" x2=\"" + x + "\" y2=\"" +
               std::to_string(axis_y) + "\" stroke=\"#e4e4e4\"/>\n";
        const std::string label = t == 0 ? std::string("0") : format_time(t);
        // a label that would run past the right edge ends at its tick instead
        const bool at_edge = x_of(t) + 3.6 * static_cast<double>(label.size()) > width - 2;
        svg += "<text x=\"" + x + "\" y=\"" + std::to_string(axis_y + 16) + "\" text-anchor=\"" +
               (at_edge ? "end" : "middle") + "\" fill=\"#555\">" + esc(label) + "</text>\n";
        if (step > never - t)
            break;
    }

    for (std::size_t r = 0; r < rows.size(); ++r) {
        const vcd_signal& s = *rows[r];
        const int y0 = top + static_cast<int>(r) * row_h;
        const double hi = y0 + 11, lo = y0 + 33, mid = (hi + lo) / 2;
        auto y_of = [&](char v) { return v == '1' ? hi : (v == '0' ? lo : mid); };
        svg += "<text x=\"8\" y=\"" + num(mid + 4) + "\" fill=\"#222\">" + esc(s.short_name) + "</text>\n";

        if (s.analog) {
            // volts from 0 (the row's low line) to the supply (its high line), held between changes
            auto y_volts = [&](double v) { return lo - std::clamp(v / 3.3, 0.0, 1.0) * (lo - hi); };
            auto it = std::upper_bound(s.changes.begin(), s.changes.end(), from,
                                       [](time_ps t, const vcd_signal::change& c) { return t < c.at; });
            double v = it == s.changes.begin() ? 0.0 : std::prev(it)->volts;
            std::string path = "M" + num(label_w) + " " + num(y_volts(v));
            char first[32];
            std::snprintf(first, sizeof first, "%.3f V", v);
            for (; it != s.changes.end() && it->at <= to; ++it) {
                v = it->volts;
                path += " H" + num(x_of(it->at)) + " V" + num(y_volts(v));
            }
            path += " H" + num(label_w + plot_w);
            svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#b45309\" stroke-width=\"1.5\"/>\n";
            svg += "<text x=\"" + num(label_w + 4) + "\" y=\"" + num(y0 + row_h - 4) +
                   "\" font-size=\"10\" fill=\"#b45309\">" + esc(first) + "</text>\n";
            continue;
        }

        // One pixel column at a time: quiet, one edge (drawn where it is), or
        // busy (several edges: drawn as a block, as GTKWave does).
        auto it = std::upper_bound(s.changes.begin(), s.changes.end(), from,
                                   [](time_ps v, const vcd_signal::change& c) { return v < c.at; });
        char v = value_at(s, from);
        std::string path = "M" + num(label_w) + " " + num(y_of(v));
        std::string blocks;
        double busy_from = -1;
        for (int c = 0; c < plot_w; ++c) {
            const time_ps c_end = from + static_cast<time_ps>(span * (c + 1) / plot_w);
            std::size_t n = 0;
            time_ps first = 0;
            char before = v;
            while (it != s.changes.end() && it->at <= c_end && it->at <= to) {
                if (n == 0)
                    first = it->at;
                v = it->value;
                ++it;
                ++n;
            }
            const double cx = label_w + c;
            if (n >= 2 || (n == 1 && busy_from >= 0 && before == v)) {
                if (busy_from < 0) {
                    path += " H" + num(cx);
                    busy_from = cx;
                }
                continue;
            }
            if (busy_from >= 0) {
                blocks += "<rect x=\"" + num(busy_from) + "\" y=\"" + num(hi) + "\" width=\"" +
                          num(std::max(1.0, cx - busy_from)) + "\" height=\"" + num(lo - hi) +
                          "\" fill=\"#9ccfa8\" stroke=\"#1a7f37\" stroke-width=\"1\"/>\n";
                path += " M" + num(cx) + " " + num(y_of(n == 1 ? before : v));
                busy_from = -1;
            }
            if (n == 1 && before != v) {
                const double ex = x_of(first);
                path += " H" + num(ex) + " V" + num(y_of(v));
            }
        }
        if (busy_from >= 0)
            blocks += "<rect x=\"" + num(busy_from) + "\" y=\"" + num(hi) + "\" width=\"" +
                      num(std::max(1.0, label_w + plot_w - busy_from)) + "\" height=\"" + num(lo - hi) +
                      "\" fill=\"#9ccfa8\" stroke=\"#1a7f37\" stroke-width=\"1\"/>\n";
        else
            path += " H" + num(label_w + plot_w);
        svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#1a7f37\" stroke-width=\"1.5\"/>\n";
        svg += blocks;

        for (const auto& u : o.uart) {
            if (trace.find(u.pin) != &s)
                continue;
            for (const auto& b : decode_uart(s, u.baud, trace.end)) {
                if (b.end <= from || b.start >= to)
                    continue;
                const double x1 = x_of(std::max(b.start, from)), x2 = x_of(std::min(b.end, to));
                if (x2 - x1 < 14)
                    continue;  // too narrow to read
                svg += "<rect x=\"" + num(x1) + "\" y=\"" + num(y0 + 1) + "\" width=\"" + num(x2 - x1) +
                       "\" height=\"8\" fill=\"#dbe9ff\"/>\n";
                svg += "<text x=\"" + num((x1 + x2) / 2) + "\" y=\"" + num(y0 + row_h - 4) +
                       "\" text-anchor=\"middle\" font-size=\"10\" fill=\"#1d4ed8\">" + esc(byte_text(b.value)) +
                       "</text>\n";
            }
        }
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace vboard
