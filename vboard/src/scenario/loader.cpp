// Scenario files: YAML in, a checked scenario out, or FILE:LINE: why.
#include "scenario/scenario.h"

#include "scenario/console_pattern.h"
#include "vboard/chips.h"
#include "vboard/names.h"
#include "vboard/programs.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace vboard {

scenario_error::scenario_error(const std::string& file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), file_(file), line_(line),
      message_(message)
{
}

namespace {

// Files larger than this are not scenarios; keeps the parser's work bounded.
constexpr std::size_t max_file_bytes = 1u << 20;

constexpr std::string_view top_keys[] = {"name",     "version",  "author", "program", "board",          "frontend",
                                         "parts",    "controls", "trace",  "steps",   "allow-warnings"};
constexpr std::string_view step_words[] = {"delay",    "wait-serial",           "write-serial",  "set-control",
                                           "expect-pin", "wait-pin", "expect-serial-silence", "expect-voltage"};

template <std::size_t N>
std::string unknown_word(std::string_view what, std::string_view word, const std::string_view (&known)[N])
{
    std::string msg = "unknown " + std::string(what) + " '" + std::string(word) + "'";
    for (auto k : known) {
        if (word.size() < 40 && edit_distance(word, k) <= 2)
            return msg + " (did you mean '" + std::string(k) + "'?)";
    }
    msg += " (known: ";
    for (std::size_t i = 0; i < N; ++i)
        msg += (i ? ", " : "") + std::string(known[i]);
    return msg + ")";
}

class reader {
public:
    explicit reader(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(const YAML::Node& at, const std::string& message, int fallback = 1) const
    {
        throw scenario_error(file_, line_of(at, fallback), message);
    }
    [[noreturn]] void fail_line(int line, const std::string& message) const
    {
        throw scenario_error(file_, line, message);
    }

    static int line_of(const YAML::Node& n, int fallback)
    {
        const YAML::Mark m = n.Mark();
        return m.is_null() || m.line < 0 ? fallback : m.line + 1;
    }

    std::string scalar(const YAML::Node& n, std::string_view what, int fallback) const
    {
        if (!n.IsDefined() || n.IsNull())
            fail_line(fallback, std::string(what) + " has no value");
        if (!n.IsScalar())
            fail(n, std::string(what) + " must be a single value, not a " + kind(n), fallback);
        return n.Scalar();
    }

    time_ps duration(const YAML::Node& n, std::string_view what, int fallback) const
    {
        const std::string text = scalar(n, what, fallback);
        try {
            return parse_duration(text);
        } catch (const std::invalid_argument& e) {
            fail(n, std::string(what) + ": " + e.what(), fallback);
        }
    }

    // Volts, as a number ("1.65") or with the unit ("1.65V", "1.65 V")
    double volts(const YAML::Node& n, std::string_view what, int fallback) const
    {
        std::string v = scalar(n, what, fallback);
        if (!v.empty() && (v.back() == 'V' || v.back() == 'v'))
            v.pop_back();
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        char* end = nullptr;
        const double x = std::strtod(v.c_str(), &end);
        if (v.empty() || end != v.c_str() + v.size() || !(x >= 0 && x <= 100))
            fail(n, std::string(what) + " must be volts from 0 to 100, like 1.65, not '" + scalar(n, what, fallback) + "'",
                 fallback);
        return x;
    }

    bool level(const YAML::Node& n, std::string_view what, int fallback) const
    {
        const std::string v = scalar(n, what, fallback);
        if (v == "1" || v == "high")
            return true;
        if (v == "0" || v == "low")
            return false;
        fail(n, std::string(what) + " must be 0 or 1 (or low, high), not '" + v + "'", fallback);
    }

    std::string pin_name(const YAML::Node& n, int fallback) const
    {
        const std::string v = scalar(n, "pin", fallback);
        static const std::regex form("P[A-H](1[0-5]|[0-9])");
        if (!std::regex_match(v, form))
            fail(n, "'" + v + "' is not a pin name like PA10", fallback);
        return v;
    }

    // A map whose keys are all in 'allowed', each at most once.
    void check_keys(const YAML::Node& map, std::string_view what, std::initializer_list<std::string_view> allowed,
                    std::initializer_list<std::string_view> required, int fallback) const
    {
        if (!map.IsMap())
            fail(map, std::string(what) + " must be a map like {" + std::string(*allowed.begin()) + ": ...}, not a " +
                          kind(map),
                 fallback);
        std::set<std::string> seen;
        for (const auto& kv : map) {
            const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : std::string();
            if (!kv.first.IsScalar())
                fail(kv.first, std::string(what) + " has a key that is not a word", fallback);
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
                std::string list;
                for (auto a : allowed)
                    list += (list.empty() ? "" : ", ") + std::string(a);
                fail(kv.first, std::string(what) + " has no key '" + key + "' (keys: " + list + ")", fallback);
            }
            if (!seen.insert(key).second)
                fail(kv.first, std::string(what) + " gives '" + key + "' twice", fallback);
        }
        for (auto r : required) {
            if (!seen.count(std::string(r)))
                fail(map, std::string(what) + " needs '" + std::string(r) + "'", fallback);
        }
    }

    static std::string kind(const YAML::Node& n)
    {
        switch (n.Type()) {
        case YAML::NodeType::Sequence: return "list";
        case YAML::NodeType::Map: return "map";
        case YAML::NodeType::Null: return "empty value";
        default: return "value";
        }
    }

private:
    std::string file_;
};

// trace: FILE, or {file: FILE, overwrite: true}; FILE relative to the
// scenario's own folder.
void parse_trace(const reader& r, const YAML::Node& v, int line, scenario& s)
{
    const YAML::Node file = v.IsMap() ? v["file"] : v;
    if (v.IsMap()) {
        r.check_keys(v, "trace", {"file", "overwrite"}, {"file"}, line);
        if (v["overwrite"].IsDefined()) {
            const std::string o = r.scalar(v["overwrite"], "overwrite", line);
            if (o != "true" && o != "false")
                r.fail(v["overwrite"], "overwrite is true or false, not '" + o + "'", line);
            s.trace_overwrite = o == "true";
        }
    }
    const std::string name = r.scalar(file, "trace", line);
    if (name.empty())
        r.fail(file, "trace needs a file name", line);
    const std::filesystem::path p(name);
    s.trace = p.is_absolute() ? name : (std::filesystem::path(s.file).parent_path() / p).string();
    s.trace_line = line;
}

step_action parse_step(const reader& r, const std::string& word, const YAML::Node& v, int line)
{
    if (word == "delay")
        return delay_step{r.duration(v, "delay", line)};
    if (word == "expect-serial-silence")
        return serial_silence_step{r.duration(v, "expect-serial-silence", line)};
    if (word == "wait-serial") {
        wait_serial_step s;
        if (v.IsMap()) {
            r.check_keys(v, "wait-serial", {"text", "regex", "timeout"}, {}, line);
            if (v["text"].IsDefined() == v["regex"].IsDefined())
                r.fail(v, "wait-serial needs one of 'text' or 'regex'", line);
            s.regex = v["regex"].IsDefined();
            s.text = r.scalar(s.regex ? v["regex"] : v["text"], s.regex ? "regex" : "text", line);
            if (v["timeout"].IsDefined())
                s.timeout = r.duration(v["timeout"], "timeout", line);
        } else {
            s.text = r.scalar(v, "wait-serial", line);
        }
        if (s.text.empty())
            r.fail(v, "wait-serial needs some text to wait for", line);
        if (s.regex) {
            if (auto why = console_pattern::refusal(s.text))
                r.fail(v["regex"], *why, line);
        }
        return s;
    }
    if (word == "write-serial") {
        write_serial_step s;
        if (v.IsMap()) {
            r.check_keys(v, "write-serial", {"bytes"}, {"bytes"}, line);
            const YAML::Node bytes = v["bytes"];
            if (!bytes.IsSequence())
                r.fail(bytes, "write-serial bytes must be a list of numbers 0 to 255", line);
            for (const auto& b : bytes) {
                const std::string t = r.scalar(b, "byte", line);
                std::size_t used = 0;
                long n = -1;
                try {
                    n = std::stol(t, &used, 0);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != t.size() || n < 0 || n > 255)
                    r.fail(b, "byte '" + t + "' is not a number 0 to 255", line);
                s.bytes.push_back(static_cast<char>(n));
            }
        } else {
            s.bytes = r.scalar(v, "write-serial", line);
        }
        if (s.bytes.empty())
            r.fail(v, "write-serial has nothing to write", line);
        return s;
    }
    if (word == "set-control") {
        // part-id is Wokwi's spelling of part
        r.check_keys(v, "set-control", {"part", "part-id", "control", "value"}, {"control", "value"}, line);
        if (v["part"].IsDefined() == v["part-id"].IsDefined())
            r.fail(v, "set-control needs one of 'part' or 'part-id'", line);
        const char* part_key = v["part"].IsDefined() ? "part" : "part-id";
        return set_control_step{r.scalar(v[part_key], part_key, line), r.scalar(v["control"], "control", line),
                                r.scalar(v["value"], "value", line)};
    }
    // the pin, or with part-id the part's signal (resolved once the parts are known)
    auto pin_or_signal = [&](std::string& part_id) {
        if (!v["part-id"].IsDefined())
            return r.pin_name(v["pin"], line);
        part_id = r.scalar(v["part-id"], "part-id", line);
        return r.scalar(v["pin"], "pin", line);
    };
    if (word == "expect-pin") {
        r.check_keys(v, "expect-pin", {"pin", "part-id", "value"}, {"pin", "value"}, line);
        expect_pin_step s{"", r.level(v["value"], "value", line), ""};
        s.pin = pin_or_signal(s.part_id);
        return s;
    }
    if (word == "wait-pin") {
        r.check_keys(v, "wait-pin", {"pin", "part-id", "value", "timeout"}, {"pin", "value"}, line);
        wait_pin_step s{"", r.level(v["value"], "value", line), default_wait_timeout, ""};
        s.pin = pin_or_signal(s.part_id);
        if (v["timeout"].IsDefined())
            s.timeout = r.duration(v["timeout"], "timeout", line);
        return s;
    }
    if (word == "expect-voltage") {
        r.check_keys(v, "expect-voltage", {"pin", "part-id", "value", "tolerance"}, {"pin", "value"}, line);
        expect_voltage_step s{"", r.volts(v["value"], "value", line), default_voltage_tolerance, ""};
        s.pin = pin_or_signal(s.part_id);
        if (v["tolerance"].IsDefined())
            s.tolerance = r.volts(v["tolerance"], "tolerance", line);
        return s;
    }
    r.fail_line(line, unknown_word("step", word, step_words));
}

}  // namespace

std::string_view step_word(const step_action& a)
{
    return std::visit(
        [](const auto& s) -> std::string_view {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, delay_step>) return "delay";
            else if constexpr (std::is_same_v<T, wait_serial_step>) return "wait-serial";
            else if constexpr (std::is_same_v<T, write_serial_step>) return "write-serial";
            else if constexpr (std::is_same_v<T, set_control_step>) return "set-control";
            else if constexpr (std::is_same_v<T, expect_pin_step>) return "expect-pin";
            else if constexpr (std::is_same_v<T, wait_pin_step>) return "wait-pin";
            else if constexpr (std::is_same_v<T, expect_voltage_step>) return "expect-voltage";
            else return "expect-serial-silence";
        },
        a);
}

std::string quote_bytes(std::string_view bytes, std::size_t max_chars)
{
    std::string out = "\"";
    std::size_t shown = 0;
    for (char c : bytes) {
        if (shown++ >= max_chars) {
            out += "...";
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (u < 0x20 || u >= 0x7f) {
                static const char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string describe(const step_action& a)
{
    const std::string word(step_word(a));
    return std::visit(
        [&](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, delay_step> || std::is_same_v<T, serial_silence_step>)
                return word + " " + format_time(s.duration);
            else if constexpr (std::is_same_v<T, wait_serial_step>)
                return word + (s.regex ? " regex " : " ") + quote_bytes(s.text);
            else if constexpr (std::is_same_v<T, write_serial_step>)
                return word + " " + quote_bytes(s.bytes);
            else if constexpr (std::is_same_v<T, set_control_step>)
                return word + " " + s.part + "." + s.control + "=" + s.value;
            else if constexpr (std::is_same_v<T, expect_voltage_step>) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%g V +- %g V", s.volts, s.tolerance);
                return word + " " + s.pin + "=" + buf;
            } else
                return word + " " + s.pin + "=" + (s.level ? "1" : "0");
        },
        a);
}

// part-id with pin: the pin that signal of that part is on, among the
// program's parts and the scenario's own.
void resolve_part_pins(scenario& s)
{
    const program_info* program = find_program(s.program);
    if (program == nullptr)
        return;  // refused by check_scenario, with the programs
    std::vector<part_placement> given;
    for (const auto& ps : s.parts)
        given.push_back(parse_placement(ps.text));
    std::vector<part_placement> placed;
    try {
        placed = with_parts(default_parts(program), given);
    } catch (const std::invalid_argument&) {
        return;  // refused by check_scenario, at its line
    }
    for (auto& st : s.steps) {
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (requires { a.part_id; }) {
                    if (a.part_id.empty())
                        return;
                    std::vector<std::string> names;
                    for (const auto& pl : placed) {
                        names.emplace_back(pl.kind->name);
                        if (pl.kind->name != a.part_id)
                            continue;
                        std::vector<std::string> signals;
                        for (std::size_t i = 0; i < pl.kind->signals.size(); ++i) {
                            signals.emplace_back(pl.kind->signals[i].name);
                            if (pl.kind->signals[i].name == a.pin) {
                                a.pin = pl.pins[i];
                                a.part_id.clear();
                                return;
                            }
                        }
                        throw scenario_error(s.file, st.line, a.part_id + " has no signal '" + a.pin + "'" +
                                                                  suggestion(a.pin, signals, "signals"));
                    }
                    throw scenario_error(s.file, st.line, "no part '" + a.part_id + "' on the board of " + s.program +
                                                              suggestion(a.part_id, names, "parts"));
                    (void)sizeof(T);
                }
            },
            st.action);
    }
}

scenario parse_scenario(std::string_view text, const std::string& file)
{
    const reader r(file);
    if (text.size() > max_file_bytes)
        r.fail_line(1, "file is larger than " + std::to_string(max_file_bytes) + " bytes");
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        const int line = e.mark.is_null() || e.mark.line < 0 ? 1 : e.mark.line + 1;
        r.fail_line(line, "YAML: " + e.msg);
    }
    if (!root.IsMap())
        r.fail(root, "a scenario is a map with program: and steps:, not a " + reader::kind(root));

    scenario s;
    s.file = file;
    s.name = std::filesystem::path(file).stem().string();
    std::set<std::string> seen;
    for (const auto& kv : root) {
        if (!kv.first.IsScalar())
            r.fail(kv.first, "a key of the scenario is not a word");
        const std::string key = kv.first.Scalar();
        const int line = reader::line_of(kv.first, 1);
        if (std::find(std::begin(top_keys), std::end(top_keys), key) == std::end(top_keys))
            r.fail_line(line, unknown_word("key", key, top_keys));
        if (!seen.insert(key).second)
            r.fail_line(line, "'" + key + "' is given twice");
        const YAML::Node& v = kv.second;
        if (key == "name") {
            s.name = r.scalar(v, "name", line);
        } else if (key == "author") {
            r.scalar(v, "author", line);
        } else if (key == "version") {
            if (r.scalar(v, "version", line) != "1")
                r.fail(v, "only version 1 of the scenario format exists", line);
        } else if (key == "program") {
            s.program = r.scalar(v, "program", line);
            s.program_line = line;
        } else if (key == "board") {
            r.check_keys(v, "board", {"hse"}, {}, line);
            if (v["hse"].IsDefined()) {
                const std::string hse = r.scalar(v["hse"], "hse", line);
                if (hse != "present" && hse != "absent")
                    r.fail(v["hse"], "hse is 'present' or 'absent', not '" + hse + "'", line);
                s.options.hse_present = hse == "present";
            }
        } else if (key == "frontend") {
            const std::string f = r.scalar(v, "frontend", line);
            if (f == "native") s.frontend = frontend_request::native;
            else if (f == "emulated") s.frontend = frontend_request::emulated;
            else if (f == "both") s.frontend = frontend_request::both;
            else r.fail(v, "frontend is native, emulated or both, not '" + f + "'", line);
        } else if (key == "parts") {
            if (!v.IsSequence())
                r.fail(v, "parts must be a list like [dht11:data=PB7]", line);
            for (const auto& item : v) {
                const int pl = reader::line_of(item, line);
                const std::string text = r.scalar(item, "a part", pl);
                try {
                    parse_placement(text);
                } catch (const std::invalid_argument& e) {
                    r.fail_line(pl, "part '" + text + "': " + e.what());
                }
                s.parts.push_back({text, pl});
            }
        } else if (key == "allow-warnings") {
            if (!v.IsSequence())
                r.fail(v, "allow-warnings must be a list like [contention]", line);
            for (const auto& item : v) {
                const int wl = reader::line_of(item, line);
                const std::string kind = r.scalar(item, "a kind of warning", wl);
                if (std::find(std::begin(warning_kinds), std::end(warning_kinds), kind) == std::end(warning_kinds))
                    r.fail_line(wl, unknown_word("kind of warning", kind, warning_kinds));
                s.allow_warnings.push_back(kind);
            }
        } else if (key == "controls") {
            if (!v.IsMap())
                r.fail(v, "controls must be a map like {analog.voltage: 1.2}", line);
            std::set<std::string> targets;
            for (const auto& c : v) {
                const int cl = reader::line_of(c.first, line);
                const std::string target = r.scalar(c.first, "a control", cl);
                const auto dot = target.find('.');
                if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
                    r.fail_line(cl, "control '" + target + "' is not PART.CONTROL");
                if (!targets.insert(target).second)
                    r.fail_line(cl, "control '" + target + "' is given twice");
                s.controls.push_back({target, r.scalar(c.second, target, cl), cl});
            }
        } else if (key == "trace") {
            parse_trace(r, v, line, s);
        } else if (key == "steps") {
            if (!v.IsSequence())
                r.fail(v, "steps must be a list, each item like '- delay: 250ms'", line);
            for (const auto& item : v) {
                const int sl = reader::line_of(item, line);
                if (!item.IsMap() || item.size() != 1) {
                    if (item.IsScalar())
                        r.fail(item, unknown_word("step", item.Scalar(), step_words), sl);
                    r.fail(item, "a step is one word and its value, like '- delay: 250ms'", sl);
                }
                const auto kv2 = *item.begin();
                if (!kv2.first.IsScalar())
                    r.fail(item, "a step is one word and its value, like '- delay: 250ms'", sl);
                s.steps.push_back({sl, parse_step(r, kv2.first.Scalar(), kv2.second, sl)});
            }
        }
    }
    if (s.program.empty())
        r.fail(root, "the scenario names no program (program: NAME, one of vboard list)");
    if (s.steps.empty())
        r.fail(root, "the scenario has no steps (steps: [...], vboard test --help-steps lists them)");
    resolve_part_pins(s);
    return s;
}

void check_scenario(const scenario& s)
{
    const program_info* p = find_program(s.program);
    if (p == nullptr) {
        std::vector<std::string> known;
        for (const auto& q : programs())
            known.emplace_back(q.name);
        throw scenario_error(s.file, s.program_line,
                             "unknown program '" + s.program + "'" + suggestion(s.program, known, "programs"));
    }
    // A board of the program's kind with its parts, never run: its parts
    // judge every control and value the scenario will give them.
    std::vector<part_placement> given;
    for (const auto& ps : s.parts)
        given.push_back(parse_placement(ps.text));
    std::vector<part_placement> parts;
    try {
        parts = with_parts(default_parts(p), given);
    } catch (const std::invalid_argument& e) {
        throw scenario_error(s.file, s.parts.back().line, e.what());
    }
    board b(std::string(p->chip), s.options);
    b.on_warning([](time_ps, const std::string&) {});  // the run tells them, with its file
    build_chip(b);
    for (const auto& placed : parts)
        attach(b, placed);
    const bool pins_known = !b.pins().empty();

    auto apply = [&](int line, const std::string& part_name, const std::string& control, const std::string& value) {
        part* pt = b.find_part(part_name);
        if (pt == nullptr) {
            std::vector<std::string> known;
            for (const auto& q : b.parts())
                known.emplace_back(q->name());
            throw scenario_error(s.file, line, "no part '" + part_name + "' on the board of " + s.program +
                                                   suggestion(part_name, known, "parts"));
        }
        try {
            pt->set_control(control, value);
        } catch (const std::invalid_argument& e) {
            throw scenario_error(s.file, line, e.what());  // it names the part and the control
        }
    };
    for (const auto& c : s.controls) {
        const auto dot = c.target.find('.');
        apply(c.line, c.target.substr(0, dot), c.target.substr(dot + 1), c.value);
    }
    for (const auto& st : s.steps) {
        if (const auto* sc = std::get_if<set_control_step>(&st.action))
            apply(st.line, sc->part, sc->control, sc->value);
        const std::string* pin = nullptr;
        if (const auto* e = std::get_if<expect_pin_step>(&st.action))
            pin = &e->pin;
        if (const auto* w = std::get_if<wait_pin_step>(&st.action))
            pin = &w->pin;
        if (const auto* ev = std::get_if<expect_voltage_step>(&st.action))
            pin = &ev->pin;
        if (pin && pins_known && b.find_pin(*pin) == nullptr)
            throw scenario_error(s.file, st.line, "the board of " + s.program + " has no pin " + *pin);
    }
}

scenario load_scenario(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw scenario_error(path, 1, "is a directory, not a scenario file");
    if (const std::string why = unreadable_reason(path); !why.empty())
        throw scenario_error(path, 1, "cannot read the file: " + why);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw scenario_error(path, 1, "cannot read the file");
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_file_bytes)
            break;
    }
    scenario s = parse_scenario(text, path);
    check_scenario(s);
    return s;
}

}  // namespace vboard
