#include "vboard/parts.h"

#include "vboard/names.h"

#include "parts/analog_module.h"
#include "parts/dht11.h"
#include "parts/leds.h"
#include "parts/push_button.h"
#include "parts/rotary_encoder.h"
#include "parts/serial_terminal.h"
#include "parts/tcs3200.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {
namespace {

bool is_pin_name(std::string_view s)
{
    if (s.size() < 3 || s.size() > 4 || s[0] != 'P' || s[1] < 'A' || s[1] > 'K')
        return false;
    const std::string_view n = s.substr(2);
    if (n.size() == 1)
        return n[0] >= '0' && n[0] <= '9';
    return n[0] == '1' && n[1] >= '0' && n[1] <= '5';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

}  // namespace

const std::vector<part_kind>& part_kinds()
{
    static const std::vector<part_kind> all{
        {"analog", "analog level module: an analog output and a push-pull digital output",
         {{"analog", "the analog output (to an ADC channel's pin)"}, {"digital", "the digital output"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<analog_module>(b, p[0], p[1]);
         }},
        {"dht11", "DHT11 temperature and humidity sensor on its module",
         {{"data", "the data line: open-drain both ways, with the module's pull-up"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<dht11>(b, p[0]);
         }},
        {"encoder", "rotary encoder with push switch: contacts to ground, read through the chip's pull-ups",
         {{"a", "phase A contact"}, {"b", "phase B contact"}, {"switch", "push switch contact"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<rotary_encoder>(b, p[0], p[1], p[2]);
         }},
        {"leds", "four LEDs, each lit while its line is high; --leds prints every change",
         {{"led1", "first LED"}, {"led2", "second LED"}, {"led3", "third LED"}, {"led4", "fourth LED"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<leds>(b, p);
         }},
        {"button", "push button module: a contact to ground, read through the chip's pull-up (low while pressed)",
         {{"key", "the button's contact"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<push_button>(b, p[0]);
         }},
        {"tcs3200", "TCS3200 colour sensor on its module: filter select in, a square wave out",
         {{"s2", "filter select S2 (an input of the module)"},
          {"s3", "filter select S3 (an input of the module)"},
          {"out", "the frequency output (to a timer's capture pin)"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<tcs3200>(b, p[0], p[1], p[2]);
         }},
        {"terminal", "a serial terminal (8N1) through a USB-serial bridge: the program's console",
         {{"tx", "the board's TX line, which the terminal reads"}, {"rx", "the board's RX line, which it types onto"}},
         [](board& b, const std::vector<std::string>& p) -> std::unique_ptr<part> {
             return std::make_unique<serial_terminal>(b, p[0], p[1]);
         }},
    };
    return all;
}

std::string placement_usage(const part_kind& k)
{
    std::string out;
    for (const auto& s : k.signals)
        out += (out.empty() ? "" : ",") + std::string(s.name) + "=PIN";
    return std::string(k.name) + ":" + out;
}

const part_kind* find_part_kind(std::string_view name)
{
    for (const auto& k : part_kinds())
        if (k.name == name)
            return &k;
    return nullptr;
}

std::string part_placement::text() const
{
    std::string out = std::string(kind->name) + ":";
    for (std::size_t i = 0; i < pins.size(); ++i)
        out += (i ? "," : "") + std::string(kind->signals[i].name) + "=" + pins[i];
    return out;
}

part_placement parse_placement(std::string_view text)
{
    const std::string_view t = trimmed(text);
    const auto colon = t.find(':');
    const std::string_view name = trimmed(t.substr(0, colon));
    part_placement placed;
    placed.kind = find_part_kind(name);
    if (placed.kind == nullptr) {
        std::vector<std::string> known;
        for (const auto& k : part_kinds())
            known.emplace_back(k.name);
        throw std::invalid_argument("unknown part '" + std::string(name) + "'" + suggestion(name, known, "parts"));
    }
    const part_kind& k = *placed.kind;
    if (colon == std::string_view::npos)
        throw std::invalid_argument("give the pins of the " + std::string(k.name) + ": " + placement_usage(k));
    placed.pins.assign(k.signals.size(), std::string());
    std::string_view rest = t.substr(colon + 1);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = item.find('=');
        const std::string_view signal = trimmed(item.substr(0, eq));
        std::size_t i = 0;
        while (i < k.signals.size() && k.signals[i].name != signal)
            ++i;
        if (i == k.signals.size())
            throw std::invalid_argument(std::string(k.name) + " has no signal '" + std::string(signal) + "' (" +
                                        placement_usage(k) + ")");
        const std::string_view pin = eq == std::string_view::npos ? std::string_view() : trimmed(item.substr(eq + 1));
        if (!is_pin_name(pin))
            throw std::invalid_argument(std::string(k.name) + " " + std::string(signal) + ": '" + std::string(pin) +
                                        "' is not a pin like PB7");
        if (!placed.pins[i].empty())
            throw std::invalid_argument(std::string(k.name) + ": " + std::string(signal) + " is given twice");
        placed.pins[i] = pin;
    }
    for (std::size_t i = 0; i < k.signals.size(); ++i)
        if (placed.pins[i].empty())
            throw std::invalid_argument(std::string(k.name) + " needs " + std::string(k.signals[i].name) + "=PIN (" +
                                        placement_usage(k) + ")");
    return placed;
}

std::vector<part_placement> with_parts(const std::vector<part_placement>& defaults,
                                       const std::vector<part_placement>& given)
{
    for (std::size_t i = 0; i < given.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (given[i].kind == given[j].kind)
                throw std::invalid_argument("two " + std::string(given[i].kind->name) +
                                            " parts: a board takes one of each kind (" + given[j].text() + ", " +
                                            given[i].text() + ")");
    // a given part of a default's kind takes the default's place
    std::vector<part_placement> out = defaults;
    for (const auto& g : given) {
        auto same = std::find_if(out.begin(), out.end(), [&g](const part_placement& d) { return d.kind == g.kind; });
        if (same != out.end())
            *same = g;
        else
            out.push_back(g);
    }
    return out;
}

part& attach(board& b, const part_placement& placed) { return b.add_part(placed.kind->make(b, placed.pins)); }

}  // namespace vboard
