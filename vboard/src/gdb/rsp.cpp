#include "gdb/rsp.h"

namespace vboard::rsp {
namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char hex_digits[] = "0123456789abcdef";

// "addr,len" with nothing after it
bool parse_pair(std::string_view text, std::uint32_t& a, std::uint32_t& b, unsigned digits_b = 8)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    const auto x = parse_number(text.substr(0, comma));
    const auto y = parse_number(text.substr(comma + 1), digits_b);
    if (!x || !y || *y > 0xFFFFFFFFu)
        return false;
    a = static_cast<std::uint32_t>(*x);
    b = static_cast<std::uint32_t>(*y);
    return true;
}

command make(command::kind_t k)
{
    command c;
    c.kind = k;
    return c;
}

command parse_resume(std::string_view payload, bool step)
{
    command c = make(command::resume);
    c.step = step;
    std::string_view rest = payload.substr(1);
    if (payload[0] == 'C' || payload[0] == 'S') {
        // a signal to deliver: the core has none, so it is dropped
        const auto semi = rest.find(';');
        if (!parse_number(rest.substr(0, semi), 2))
            return make(command::malformed);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    if (!rest.empty()) {
        const auto a = parse_number(rest);
        if (!a)
            return make(command::malformed);
        c.resume_at = static_cast<std::uint32_t>(*a);
    }
    return c;
}

// vCont;action[:thread][;action[:thread]]...: one core, so the first action
// is the one for it; c, C, s and S are offered
command parse_vcont(std::string_view p)
{
    if (p == "vCont?")
        return make(command::vcont_query);
    if (p.size() < 7 || p[5] != ';')
        return make(command::malformed);
    std::string_view first = p.substr(6);
    first = first.substr(0, first.find(';'));
    first = first.substr(0, first.find(':'));
    if (first.empty())
        return make(command::malformed);
    if (first[0] == 'c' || first[0] == 's')
        return first.size() == 1 ? parse_resume(first, first[0] == 's') : make(command::malformed);
    if (first[0] == 'C' || first[0] == 'S')
        return parse_resume(first, first[0] == 'S');
    return make(command::unsupported);
}

command parse_query(std::string_view p)
{
    if (p.starts_with("qSupported"))
        return make(command::query_supported);
    if (p == "qAttached" || p.starts_with("qAttached:"))
        return make(command::attached);
    if (p == "qfThreadInfo")
        return make(command::thread_info_first);
    if (p == "qsThreadInfo")
        return make(command::thread_info_next);
    if (p == "qC")
        return make(command::current_thread);
    if (p.starts_with("qRcmd,")) {
        auto text = from_hex(p.substr(6));
        if (!text)
            return make(command::malformed);
        command c = make(command::monitor);
        c.data = std::move(*text);
        return c;
    }
    constexpr std::string_view xfer = "qXfer:features:read:";
    if (p.starts_with(xfer)) {
        const std::string_view rest = p.substr(xfer.size());
        const auto colon = rest.find(':');
        command c = make(command::features_read);
        if (colon == std::string_view::npos || !parse_pair(rest.substr(colon + 1), c.addr, c.len))
            return make(command::malformed);
        c.data = std::string(rest.substr(0, colon));
        return c;
    }
    return make(command::unsupported);
}

command parse_point(std::string_view p)
{
    // Z<type>,<addr>,<kind>[;cond...]: conditions are not offered, so not expected
    if (p.size() < 3 || p[2] != ',' || p[1] < '0' || p[1] > '4')
        return make(p.size() >= 2 && (p[1] < '0' || p[1] > '4') ? command::unsupported : command::malformed);
    command c = make(p[0] == 'Z' ? command::insert_point : command::remove_point);
    c.point = static_cast<unsigned>(p[1] - '0');
    std::string_view rest = p.substr(3);
    if (const auto semi = rest.find(';'); semi != std::string_view::npos)
        rest = rest.substr(0, semi);
    if (!parse_pair(rest, c.addr, c.len))
        return make(command::malformed);
    return c;
}

}  // namespace

void decoder::feed(std::string_view bytes, std::vector<event>& out)
{
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        switch (state_) {
        case state::idle:
            if (b == '$') {
                state_ = state::body;
                body_.clear();
                sum_ = 0;
                overlong_ = false;
            } else if (b == '+') {
                out.push_back({event::ack, {}});
            } else if (b == '-') {
                out.push_back({event::nak, {}});
            } else if (b == 0x03) {
                out.push_back({event::interrupt, {}});
            }
            // anything else between packets is line noise
            break;
        case state::body:
        case state::escape:
            if (b == '#' && state_ == state::body) {
                state_ = state::check1;
                break;
            }
            if (b == '$' && state_ == state::body) {
                // a new packet before this one ended: gdb gave up on it
                body_.clear();
                sum_ = 0;
                overlong_ = false;
                break;
            }
            sum_ = static_cast<std::uint8_t>(sum_ + b);
            if (state_ == state::escape) {
                state_ = state::body;
                if (!overlong_)
                    body_.push_back(static_cast<char>(b ^ 0x20));
            } else if (b == '}') {
                state_ = state::escape;
            } else if (!overlong_) {
                body_.push_back(static_cast<char>(b));
            }
            if (body_.size() > packet_size) {
                overlong_ = true;
                body_.clear();
            }
            break;
        case state::check1:
        case state::check2: {
            const int d = digit(static_cast<char>(b));
            if (d < 0) {
                state_ = state::idle;
                out.push_back({event::bad_packet, {}});
                break;
            }
            check_ = static_cast<std::uint8_t>((check_ << 4) | d);
            if (state_ == state::check1) {
                state_ = state::check2;
                break;
            }
            state_ = state::idle;
            if (overlong_)
                out.push_back({event::overlong, {}});
            else if (check_ != sum_)
                out.push_back({event::bad_packet, {}});
            else
                out.push_back({event::packet, std::move(body_)});
            body_.clear();
            break;
        }
        }
    }
}

std::string frame(std::string_view payload)
{
    std::string out = "$";
    std::uint8_t sum = 0;
    auto put = [&](char c) {
        out.push_back(c);
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (const char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out.push_back('#');
    out.push_back(hex_digits[sum >> 4]);
    out.push_back(hex_digits[sum & 15]);
    return out;
}

std::string to_hex(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        out.push_back(hex_digits[b >> 4]);
        out.push_back(hex_digits[b & 15]);
    }
    return out;
}

std::string hex_le(std::uint64_t v, unsigned bytes)
{
    std::string out;
    for (unsigned i = 0; i < bytes; ++i, v >>= 8) {
        out.push_back(hex_digits[(v >> 4) & 15]);
        out.push_back(hex_digits[v & 15]);
    }
    return out;
}

std::optional<std::string> from_hex(std::string_view hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view hex, unsigned max_digits)
{
    // leading zeros do not count against the width
    while (hex.size() > 1 && hex[0] == '0')
        hex.remove_prefix(1);
    if (hex.empty() || hex.size() > max_digits)
        return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : hex) {
        const int d = digit(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | static_cast<unsigned>(d);
    }
    return v;
}

std::optional<std::uint64_t> parse_le(std::string_view hex, unsigned bytes)
{
    if (hex.size() != 2 * bytes)
        return std::nullopt;
    const auto raw = from_hex(hex);
    if (!raw)
        return std::nullopt;
    std::uint64_t v = 0;
    for (unsigned i = bytes; i-- > 0;)
        v = (v << 8) | static_cast<std::uint8_t>((*raw)[i]);
    return v;
}

command parse(std::string_view p)
{
    if (p.empty())
        return make(command::unsupported);
    switch (p[0]) {
    case 'q': return parse_query(p);
    case 'Q': return p == "QStartNoAckMode" ? make(command::no_ack_mode) : make(command::unsupported);
    case '?': return make(command::halt_reason);
    case 'g': return p.size() == 1 ? make(command::read_registers) : make(command::malformed);
    case 'G': {
        auto bytes = from_hex(p.substr(1));
        if (!bytes)
            return make(command::malformed);
        command c = make(command::write_registers);
        c.data = std::move(*bytes);
        return c;
    }
    case 'p': {
        const auto n = parse_number(p.substr(1), 4);
        if (!n)
            return make(command::malformed);
        command c = make(command::read_register);
        c.reg = static_cast<unsigned>(*n);
        return c;
    }
    case 'P': {
        const auto eq = p.find('=');
        if (eq == std::string_view::npos)
            return make(command::malformed);
        const auto n = parse_number(p.substr(1, eq - 1), 4);
        auto bytes = from_hex(p.substr(eq + 1));
        if (!n || !bytes || bytes->empty())
            return make(command::malformed);
        command c = make(command::write_register);
        c.reg = static_cast<unsigned>(*n);
        c.data = std::move(*bytes);
        return c;
    }
    case 'm': {
        command c = make(command::read_memory);
        if (!parse_pair(p.substr(1), c.addr, c.len))
            return make(command::malformed);
        return c;
    }
    case 'M': {
        const auto colon = p.find(':');
        command c = make(command::write_memory);
        if (colon == std::string_view::npos || !parse_pair(p.substr(1, colon - 1), c.addr, c.len))
            return make(command::malformed);
        auto bytes = from_hex(p.substr(colon + 1));
        if (!bytes || bytes->size() != c.len)
            return make(command::malformed);
        c.data = std::move(*bytes);
        return c;
    }
    case 'Z':
    case 'z': return parse_point(p);
    case 'c':
    case 'C': return parse_resume(p, false);
    case 's':
    case 'S': return parse_resume(p, true);
    case 'D': return make(command::detach);
    case 'k': return make(command::kill);
    case 'H': return p.size() >= 2 ? make(command::set_thread) : make(command::malformed);
    case 'T': return make(command::thread_alive);
    case 'v': return p.starts_with("vCont") ? parse_vcont(p) : make(command::unsupported);
    default: return make(command::unsupported);
    }
}

}  // namespace vboard::rsp
