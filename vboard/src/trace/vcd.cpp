#include "trace/vcd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace vboard {

std::vector<std::string> trace_pins(const board& b)
{
    std::vector<std::string> pins;
    for (const auto& p : b.parts())
        for (const auto& w : p->wiring())
            if (std::find(pins.begin(), pins.end(), w.pin) == pins.end())
                pins.push_back(w.pin);
    return pins;
}

namespace {

// VCD identifier codes: printable characters '!' to '~', base 94.
std::string id_code(std::size_t n)
{
    std::string id;
    do {
        id.push_back(static_cast<char>('!' + n % 94));
        n /= 94;
    } while (n != 0);
    return id;
}

std::string identifier(std::string_view s)
{
    std::string out;
    for (char c : s)
        out.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_');
    return out.empty() ? std::string("board") : out;
}

// What a digital signal shows: x in a fight, z with nothing on the line
// (never a false 0), else the level.
char shown_level(const pin& p)
{
    return p.in_contention() ? 'x' : p.floating() ? 'z' : p.level() ? '1' : '0';
}

// "PB4_encoder_a": the pin, then each part signal on it
std::string signal_name(const board& b, const std::string& pin)
{
    std::string name = pin;
    for (const auto& part : b.parts())
        for (const auto& w : part->wiring())
            if (w.pin == pin)
                name += "_" + std::string(part->name()) + "_" + w.signal;
    return identifier(name);
}

std::string volts_text(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "r%.6g ", v);
    return buf;
}

}  // namespace

struct vcd_writer::state {
    std::FILE* file = nullptr;
    std::string buffer;
    std::vector<std::string> ids;
    std::vector<std::string> shown;  // the value last written for each signal
    time_ps last = 0;
    bool open = false;
    bool failed = false;

    void flush()
    {
        if (!buffer.empty() && file != nullptr && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
            failed = true;
        buffer.clear();
    }
    void change(time_ps t, std::size_t i, const std::string& value)
    {
        if (!open || shown[i] == value)
            return;
        shown[i] = value;
        if (t != last) {
            buffer += '#';
            buffer += std::to_string(t);
            buffer += '\n';
            last = t;
        }
        buffer += value;  // "1" or "r1.65 ", the code follows
        buffer += ids[i];
        buffer += '\n';
        if (buffer.size() >= (1u << 20))
            flush();
    }
};

vcd_writer::vcd_writer(board& b, const std::string& path, const std::vector<std::string>& pins, std::string scope)
    : board_(b), path_(path), state_(std::make_shared<state>())
{
    state& st = *state_;
    st.file = std::fopen(path.c_str(), "wb");
    if (st.file == nullptr)
        throw std::runtime_error("cannot write the trace " + path + ": " + std::strerror(errno));
    st.open = true;
    st.last = b.now();

    std::string& h = st.buffer;
    h += "$comment vboard trace of " + scope + ": console and module pins $end\n";
    h += "$version vboard $end\n";
    h += "$timescale 1ps $end\n";
    h += "$scope module " + identifier(scope) + " $end\n";
    std::vector<std::string> seen;
    std::vector<bool> analog;  // a module's analog output: a real variable in volts
    for (const auto& name : pins) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;  // one signal per pin: names stay unique
        seen.push_back(name);
        analog.push_back(b.pin_at(name).analog_voltage().has_value());
        st.ids.push_back(id_code(st.ids.size()));
        h += std::string(analog.back() ? "$var real 64 " : "$var wire 1 ") + st.ids.back() + " " +
             signal_name(b, name) + (analog.back() ? "_volts" : "") + " $end\n";
    }
    h += "$upscope $end\n$enddefinitions $end\n";
    h += "#" + std::to_string(b.now()) + "\n$dumpvars\n";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        pin& p = b.pin_at(seen[i]);
        const bool is_analog = analog[i];
        auto value = [&p, is_analog] {
            return is_analog ? volts_text(p.voltage()) : std::string(1, shown_level(p));
        };
        st.shown.push_back(value());
        h += st.shown.back() + st.ids[i] + "\n";
        board* bp = &b;
        std::shared_ptr<state> keep = state_;
        p.observe_state([keep, bp, i, value] { keep->change(bp->now(), i, value()); });
    }
    h += "$end\n";
    st.flush();
}

vcd_writer::~vcd_writer()
{
    try {
        finish();
    } catch (const std::exception&) {
        // a write error surfaces through finish() when the caller asks
    }
}

bool vcd_writer::ok() const
{
    return !state_->failed;
}

void vcd_writer::finish()
{
    state& st = *state_;
    if (!st.open)
        return;
    const time_ps end = board_.now();
    if (end != st.last || st.buffer.empty()) {
        st.buffer += "#" + std::to_string(end) + "\n";
        st.last = end;
    }
    st.open = false;
    st.flush();
    const bool close_failed = std::fclose(st.file) != 0;
    st.file = nullptr;
    if (st.failed || close_failed)
        throw std::runtime_error("cannot write the trace " + path_);
}

const vcd_signal* vcd_trace::find(std::string_view name) const
{
    for (const auto& s : signals)
        if (s.name == name || s.short_name == name)
            return &s;
    for (const auto& s : signals)
        if (s.short_name.size() > name.size() && s.short_name.compare(0, name.size(), name) == 0 &&
            s.short_name[name.size()] == '_')
            return &s;
    return nullptr;
}

namespace {

class tokens {
public:
    tokens(std::string_view text, const std::string& file) : text_(text), file_(file) {}

    bool next(std::string_view& tok)
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n')
                ++line_;
            ++pos_;
        }
        if (pos_ >= text_.size())
            return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        tok = text_.substr(start, pos_ - start);
        return true;
    }
    std::string_view need(const char* what)
    {
        std::string_view t;
        if (!next(t))
            fail(std::string("the file ends inside ") + what);
        return t;
    }
    // Tokens up to $end.
    std::vector<std::string_view> until_end(const char* what)
    {
        std::vector<std::string_view> out;
        for (;;) {
            const std::string_view t = need(what);
            if (t == "$end")
                return out;
            out.push_back(t);
        }
    }
    [[noreturn]] void fail(const std::string& why) const
    {
        throw std::runtime_error(file_ + ":" + std::to_string(line_) + ": " + why);
    }

private:
    std::string_view text_;
    const std::string& file_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

time_ps timescale_of(const std::vector<std::string_view>& parts, const tokens& t)
{
    std::string joined;
    for (auto p : parts)
        joined += p;
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < joined.size() && std::isdigit(static_cast<unsigned char>(joined[i])))
        n = n * 10 + static_cast<unsigned>(joined[i++] - '0');
    const std::string unit = joined.substr(i);
    const std::map<std::string, time_ps> units = {{"s", sec(1)}, {"ms", ms(1)}, {"us", us(1)},
                                                  {"ns", ns(1)},  {"ps", 1},     {"fs", 0}};
    const auto it = units.find(unit);
    if (n == 0 || (n != 1 && n != 10 && n != 100) || it == units.end() || it->second == 0)
        t.fail("timescale '" + joined + "' is not one this reader takes (1, 10 or 100 of s, ms, us, ns, ps)");
    return n * it->second;
}

}  // namespace

vcd_trace parse_vcd(std::string_view text, const std::string& file)
{
    vcd_trace trace;
    tokens t(text, file);
    std::vector<std::string> scopes;
    std::map<std::string, std::vector<std::size_t>, std::less<>> by_id;  // one code may name several signals
    std::map<std::string, std::size_t, std::less<>> wide;                 // vector codes, skipped
    std::string_view tok;
    bool defs_done = false;
    while (!defs_done && t.next(tok)) {
        if (tok == "$timescale") {
            trace.timescale_ps = timescale_of(t.until_end("$timescale"), t);
        } else if (tok == "$scope") {
            const auto parts = t.until_end("$scope");
            scopes.emplace_back(parts.size() >= 2 ? parts[1] : "");
        } else if (tok == "$upscope") {
            t.until_end("$upscope");
            if (!scopes.empty())
                scopes.pop_back();
        } else if (tok == "$var") {
            const auto parts = t.until_end("$var");
            if (parts.size() < 4)
                t.fail("$var needs a type, a width, a code and a name");
            const std::string code(parts[2]);
            const bool real = parts[0] == "real";
            if (parts[1] != "1" && !real) {
                wide[code] = 0;
                continue;
            }
            vcd_signal s;
            s.analog = real;
            s.short_name = std::string(parts[3]);
            for (const auto& sc : scopes)
                s.name += sc + ".";
            s.name += s.short_name;
            by_id[code].push_back(trace.signals.size());
            trace.signals.push_back(std::move(s));
        } else if (tok == "$enddefinitions") {
            t.until_end("$enddefinitions");
            defs_done = true;
        } else if (tok.size() > 1 && tok[0] == '$') {
            t.until_end("a header section");
        } else {
            t.fail("unexpected '" + std::string(tok.substr(0, 20)) + "' in the header");
        }
    }
    if (!defs_done)
        t.fail("no $enddefinitions");

    time_ps now = 0;
    bool any_time = false;
    while (t.next(tok)) {
        const char c = tok[0];
        if (c == '#') {
            std::uint64_t v = 0;
            if (tok.size() < 2)
                t.fail("a timestamp needs a number");
            for (char d : tok.substr(1)) {
                if (!std::isdigit(static_cast<unsigned char>(d)))
                    t.fail("timestamp '" + std::string(tok.substr(0, 24)) + "' is not a number");
                if (v > (never - 9) / 10)
                    t.fail("timestamp is too large");
                v = v * 10 + static_cast<unsigned>(d - '0');
            }
            if (v > never / trace.timescale_ps)
                t.fail("timestamp is too large");
            if (any_time && v * trace.timescale_ps < now)
                t.fail("time goes backwards");
            now = v * trace.timescale_ps;
            any_time = true;
        } else if (c == '$') {
            if (tok == "$comment")
                t.until_end("$comment");
            // $dumpvars, $dumpall, $dumpon, $dumpoff, $end only bracket values
        } else if (c == 'r' || c == 'R') {
            const std::string number(tok.substr(1));
            const std::string_view code = t.need("a real value");
            char* end = nullptr;
            const double v = std::strtod(number.c_str(), &end);
            if (number.empty() || end != number.c_str() + number.size())
                t.fail("real value '" + std::string(tok.substr(0, 20)) + "' is not a number");
            const auto it = by_id.find(code);
            if (it == by_id.end())
                t.fail("value for an undeclared code '" + std::string(code.substr(0, 20)) + "'");
            for (std::size_t i : it->second) {
                auto& ch = trace.signals[i].changes;
                if (!ch.empty() && ch.back().at == now)
                    ch.back().volts = v;
                else if (ch.empty() || ch.back().volts != v)
                    ch.push_back({now, 'r', v});
            }
        } else if (c == 'b' || c == 'B') {
            t.need("a vector value");
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            const std::string_view code = tok.substr(1);
            const auto it = by_id.find(code);
            if (it == by_id.end()) {
                if (wide.count(std::string(code)))
                    continue;
                t.fail("value for an undeclared code '" + std::string(code.substr(0, 20)) + "'");
            }
            const char v = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (std::size_t i : it->second) {
                auto& ch = trace.signals[i].changes;
                if (!ch.empty() && ch.back().at == now) {
                    ch.back().value = v;  // a glitch within one instant: the last value holds
                    if (ch.size() >= 2 && ch[ch.size() - 2].value == v)
                        ch.pop_back();
                } else if (ch.empty() || ch.back().value != v)
                    ch.push_back({now, v});
            }
        } else {
            t.fail("unexpected '" + std::string(tok.substr(0, 20)) + "'");
        }
    }
    trace.end = now;
    return trace;
}

vcd_trace read_vcd(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error(path + " is a directory, not a trace");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the trace " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_vcd(text, path);
}

}  // namespace vboard
