// The answers to gdb's commands against a halted core, without sockets: the
// server hands every packet in and sends what comes out.
#pragma once

#include "gdb/rsp.h"
#include "vboard/debug.h"

#include <set>
#include <string>
#include <vector>

namespace vboard::gdb {

// The target description of the core: the Cortex-M profile registers, and
// the FPU's on a core that has one.
std::string target_xml(const debug_target& core);

class engine {
public:
    enum class action : std::uint8_t { none, resume, step, detach, kill };
    struct answer {
        std::vector<std::string> packets;  // payloads, in order (console output, then the reply)
        action then = action::none;
        bool no_ack = false;               // acks stop after this answer
    };

    answer handle(std::string_view payload, debug_target& core);
    // The stop reply for gdb after a halt (also what '?' answers).
    std::string stop_reply(const stop_info& why, debug_target& core) const;
    void stopped(const stop_info& why) { last_stop_ = why; }
    // A new client starts from scratch (its points are gone with the old one's).
    void forget_client(debug_target& core);

private:
    std::string read_registers(debug_target& core) const;
    std::string monitor(const std::string& text, debug_target& core);

    struct point {
        unsigned type;
        std::uint32_t addr, len;
        auto operator<=>(const point&) const = default;
    };
    std::set<point> points_;
    stop_info last_stop_{stop_cause::reset};
    bool reports_break_kind_ = false;
};

}  // namespace vboard::gdb
