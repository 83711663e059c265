#include "gdb/engine.h"

#include <algorithm>
#include <cstdio>

namespace vboard::gdb {
namespace {

struct reg_desc {
    core_reg reg;
    const char* name;
    unsigned bits;
    const char* type;
    const char* feature;
};

constexpr const char* m_profile = "org.gnu.gdb.arm.m-profile";
constexpr const char* m_system = "org.gnu.gdb.arm.m-system";
constexpr const char* vfp = "org.gnu.gdb.arm.vfp";

// gdb's register number is the index; the M0 lacks some of them, which
// keep their numbers and drop out of the g packet.
constexpr reg_desc registers[] = {
    {core_reg::r0, "r0", 32, "uint32", m_profile},      {core_reg::r1, "r1", 32, "uint32", m_profile},
    {core_reg::r2, "r2", 32, "uint32", m_profile},      {core_reg::r3, "r3", 32, "uint32", m_profile},
    {core_reg::r4, "r4", 32, "uint32", m_profile},      {core_reg::r5, "r5", 32, "uint32", m_profile},
    {core_reg::r6, "r6", 32, "uint32", m_profile},      {core_reg::r7, "r7", 32, "uint32", m_profile},
    {core_reg::r8, "r8", 32, "uint32", m_profile},      {core_reg::r9, "r9", 32, "uint32", m_profile},
    {core_reg::r10, "r10", 32, "uint32", m_profile},    {core_reg::r11, "r11", 32, "uint32", m_profile},
    {core_reg::r12, "r12", 32, "uint32", m_profile},    {core_reg::sp, "sp", 32, "data_ptr", m_profile},
    {core_reg::lr, "lr", 32, "uint32", m_profile},      {core_reg::pc, "pc", 32, "code_ptr", m_profile},
    {core_reg::xpsr, "xpsr", 32, "uint32", m_profile},  {core_reg::msp, "msp", 32, "data_ptr", m_system},
    {core_reg::psp, "psp", 32, "data_ptr", m_system},   {core_reg::primask, "primask", 32, "uint32", m_system},
    {core_reg::basepri, "basepri", 32, "uint32", m_system},
    {core_reg::faultmask, "faultmask", 32, "uint32", m_system},
    {core_reg::control, "control", 32, "uint32", m_system},
    {core_reg(int(core_reg::d0) + 0), "d0", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 1), "d1", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 2), "d2", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 3), "d3", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 4), "d4", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 5), "d5", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 6), "d6", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 7), "d7", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 8), "d8", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 9), "d9", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 10), "d10", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 11), "d11", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 12), "d12", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 13), "d13", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 14), "d14", 64, "ieee_double", vfp},
    {core_reg(int(core_reg::d0) + 15), "d15", 64, "ieee_double", vfp},
    {core_reg::fpscr, "fpscr", 32, "int", vfp},
};

const reg_desc* reg_of(unsigned n, const debug_target& core)
{
    if (n >= std::size(registers) || !core.has_register(registers[n].reg))
        return nullptr;
    return &registers[n];
}

std::string text_packet(const std::string& text) { return "O" + rsp::to_hex(text); }

}  // namespace

std::string target_xml(const debug_target& core)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
                      "<architecture>arm</architecture>\n";
    const char* open = nullptr;
    for (unsigned n = 0; n < std::size(registers); ++n) {
        const reg_desc& r = registers[n];
        if (!core.has_register(r.reg))
            continue;
        if (open != r.feature) {
            if (open)
                xml += "</feature>\n";
            xml += std::string("<feature name=\"") + r.feature + "\">\n";
            open = r.feature;
        }
        char line[160];
        std::snprintf(line, sizeof line, "<reg name=\"%s\" bitsize=\"%u\" regnum=\"%u\" type=\"%s\"%s/>\n", r.name,
                      r.bits, n, r.type, r.feature == vfp ? " group=\"float\"" : "");
        xml += line;
    }
    if (open)
        xml += "</feature>\n";
    return xml + "</target>\n";
}

std::string engine::read_registers(debug_target& core) const
{
    std::string out;
    for (unsigned n = 0; n < std::size(registers); ++n)
        if (const reg_desc* r = reg_of(n, core))
            out += rsp::hex_le(core.read_register(r->reg), r->bits / 8);
    return out;
}

std::string engine::stop_reply(const stop_info& why, debug_target& core) const
{
    char text[64];
    switch (why.cause) {
    case stop_cause::request: return "T02thread:1;";
    case stop_cause::watchpoint: {
        const char* kind = why.kind == watch_kind::write ? "watch" : why.kind == watch_kind::read ? "rwatch" : "awatch";
        std::snprintf(text, sizeof text, "T05%s:%08x;thread:1;", kind, why.data_address);
        return text;
    }
    case stop_cause::breakpoint:
        if (reports_break_kind_) {
            const auto pc = static_cast<std::uint32_t>(core.read_register(core_reg::pc));
            const bool soft = points_.count({0, pc, 2}) || points_.count({0, pc, 4});
            return soft ? "T05swbreak:;thread:1;" : "T05hwbreak:;thread:1;";
        }
        return "T05thread:1;";
    case stop_cause::reset:
    case stop_cause::step: return "T05thread:1;";
    }
    return "S05";
}

void engine::forget_client(debug_target& core)
{
    for (const point& p : points_) {
        if (p.type <= 1)
            core.clear_breakpoint(p.addr, p.type == 1);
        else
            core.clear_watchpoint(p.addr, p.len, static_cast<watch_kind>(p.type - 2));
    }
    points_.clear();
    reports_break_kind_ = false;
}

std::string engine::monitor(const std::string& text, debug_target& core)
{
    std::string cmd = text;
    while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n'))
        cmd.pop_back();
    if (cmd == "reset" || cmd == "reset halt") {
        core.reset_core();
        last_stop_ = {stop_cause::reset};
        return "core reset: halted at the reset vector, the peripherals as they were\n"
               "(maintenance flush register-cache shows the new registers)\n";
    }
    if (cmd == "time")
        return "virtual time " + format_time(core.now()) + "\n";
    if (cmd == "help" || cmd.empty())
        return "monitor reset: restart the core from the reset vector, halted\n"
               "monitor time: the board's virtual time\n";
    return "unknown monitor command '" + cmd + "' (monitor help lists them)\n";
}

engine::answer engine::handle(std::string_view payload, debug_target& core)
{
    const rsp::command c = rsp::parse(payload);
    answer a;
    auto reply = [&](std::string p) { a.packets.push_back(std::move(p)); };
    using k = rsp::command;
    switch (c.kind) {
    case k::unsupported: reply(""); break;
    case k::malformed: reply("E01"); break;
    case k::query_supported: {
        reports_break_kind_ = payload.find("swbreak+") != std::string_view::npos;
        char size[16];
        std::snprintf(size, sizeof size, "%zx", rsp::packet_size);
        reply(std::string("PacketSize=") + size + ";qXfer:features:read+;QStartNoAckMode+;vContSupported+" +
              (reports_break_kind_ ? ";swbreak+;hwbreak+" : ""));
        break;
    }
    case k::no_ack_mode:
        reply("OK");
        a.no_ack = true;
        break;
    case k::features_read: {
        if (c.data != "target.xml") {
            reply("E00");
            break;
        }
        const std::string xml = target_xml(core);
        if (c.addr >= xml.size()) {
            reply("l");
            break;
        }
        const std::size_t n = std::min<std::size_t>({c.len, rsp::max_transfer, xml.size() - c.addr});
        reply((c.addr + n >= xml.size() ? "l" : "m") + xml.substr(c.addr, n));
        break;
    }
    case k::monitor:
        reply(text_packet(monitor(c.data, core)));
        reply("OK");
        break;
    case k::vcont_query: reply("vCont;c;C;s;S"); break;
    case k::attached: reply("1"); break;
    case k::thread_info_first: reply("m1"); break;
    case k::thread_info_next: reply("l"); break;
    case k::current_thread: reply("QC1"); break;
    case k::set_thread:
    case k::thread_alive: reply("OK"); break;
    case k::halt_reason: reply(stop_reply(last_stop_, core)); break;
    case k::read_registers: reply(read_registers(core)); break;
    case k::write_registers: {
        std::size_t at = 0;
        bool ok = true;
        for (unsigned n = 0; n < std::size(registers) && ok; ++n) {
            const reg_desc* r = reg_of(n, core);
            if (r == nullptr)
                continue;
            const unsigned bytes = r->bits / 8;
            if (at + bytes > c.data.size()) {
                ok = false;
                break;
            }
            std::uint64_t v = 0;
            for (unsigned i = bytes; i-- > 0;)
                v = (v << 8) | static_cast<std::uint8_t>(c.data[at + i]);
            core.write_register(r->reg, v);
            at += bytes;
        }
        reply(ok ? "OK" : "E01");
        break;
    }
    case k::read_register: {
        const reg_desc* r = reg_of(c.reg, core);
        reply(r ? rsp::hex_le(core.read_register(r->reg), r->bits / 8) : "E01");
        break;
    }
    case k::write_register: {
        const reg_desc* r = reg_of(c.reg, core);
        if (r == nullptr || c.data.size() != r->bits / 8) {
            reply("E01");
            break;
        }
        std::uint64_t v = 0;
        for (std::size_t i = c.data.size(); i-- > 0;)
            v = (v << 8) | static_cast<std::uint8_t>(c.data[i]);
        core.write_register(r->reg, v);
        reply("OK");
        break;
    }
    case k::read_memory: {
        if (c.len > rsp::max_transfer || c.addr + std::uint64_t(c.len) > 0x100000000ull) {
            reply("E01");
            break;
        }
        std::string bytes(c.len, '\0');
        const bool ok = core.peek(c.addr, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        reply(ok ? rsp::to_hex(bytes) : "E01");
        break;
    }
    case k::write_memory: {
        if (c.len > rsp::max_transfer || c.addr + std::uint64_t(c.len) > 0x100000000ull) {
            reply("E01");
            break;
        }
        const bool ok =
            core.poke(c.addr, std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()));
        reply(ok ? "OK" : "E01");
        break;
    }
    case k::insert_point:
    case k::remove_point: {
        const point p{c.point, c.addr, c.len};
        const bool insert = c.kind == k::insert_point;
        bool ok;
        if (insert && points_.count(p)) {
            ok = true;  // gdb may insert the same point again
        } else if (!insert && !points_.count(p)) {
            ok = true;
        } else if (c.point <= 1) {
            ok = insert ? core.set_breakpoint(c.addr, c.point == 1) : core.clear_breakpoint(c.addr, c.point == 1);
        } else {
            const auto kind = static_cast<watch_kind>(c.point - 2);
            ok = insert ? core.set_watchpoint(c.addr, c.len, kind) : core.clear_watchpoint(c.addr, c.len, kind);
        }
        if (ok) {
            if (insert)
                points_.insert(p);
            else
                points_.erase(p);
        }
        reply(ok ? "OK" : "E01");
        break;
    }
    case k::resume:
        if (c.resume_at)
            core.write_register(core_reg::pc, *c.resume_at);
        a.then = c.step ? action::step : action::resume;
        break;
    case k::detach:
        reply("OK");
        a.then = action::detach;
        break;
    case k::kill: a.then = action::kill; break;
    }
    return a;
}

}  // namespace vboard::gdb
