// The GDB remote serial protocol, without sockets: packet framing with its
// checksum and escapes, and the parser that turns a packet into a command.
// Both take any bytes a client sends; nothing here trusts a length or an
// address it reads.
#pragma once

#include "vboard/debug.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::rsp {

// The largest packet payload either side sends (said to gdb in qSupported).
inline constexpr std::size_t packet_size = 4096;
// The most memory one m or M packet moves: its hex fills a packet.
inline constexpr std::uint32_t max_transfer = (packet_size - 32) / 2;

// Splits the byte stream from gdb into packets, acks and interrupts.
class decoder {
public:
    struct event {
        enum kind_t : std::uint8_t {
            packet,      // a well-formed packet: payload, unescaped
            bad_packet,  // checksum wrong: answer '-', gdb sends it again
            overlong,    // more than packet_size: answer with an error, not '-'
            ack,         // '+'
            nak,         // '-': send the last packet again
            interrupt,   // 0x03 outside a packet (Ctrl-C)
        } kind;
        std::string payload;
    };
    // Feeds bytes; the events they complete come out in order.
    void feed(std::string_view bytes, std::vector<event>& out);

private:
    enum class state : std::uint8_t { idle, body, escape, check1, check2 };
    state state_ = state::idle;
    std::string body_;
    std::uint8_t sum_ = 0, check_ = 0;
    bool overlong_ = false;
};

// "$payload#cs", with '#', '$', '}' and '*' escaped.
std::string frame(std::string_view payload);

std::string to_hex(std::string_view bytes);
std::string hex_le(std::uint64_t v, unsigned bytes);  // target byte order
std::optional<std::string> from_hex(std::string_view hex);
std::optional<std::uint64_t> parse_number(std::string_view hex, unsigned max_digits = 8);
std::optional<std::uint64_t> parse_le(std::string_view hex, unsigned bytes);

struct command {
    enum kind_t : std::uint8_t {
        unsupported,  // answered with an empty packet
        malformed,    // answered E01
        query_supported, no_ack_mode, features_read, monitor, attached, thread_info_first, thread_info_next,
        current_thread, set_thread, thread_alive, halt_reason, read_registers, write_registers, read_register,
        write_register, read_memory, write_memory, insert_point, remove_point, resume, detach, kill,
        vcont_query,
    } kind = unsupported;
    std::uint32_t addr = 0, len = 0;  // memory, points (len: the kind or watched bytes), qXfer offset/length
    unsigned reg = 0;                 // p/P: the register number
    unsigned point = 0;               // Z/z: 0 software, 1 hardware, 2 write, 3 read, 4 access watch
    bool step = false;                // resume: s rather than c
    std::optional<std::uint32_t> resume_at;
    std::string data;                 // G/P/M: decoded bytes; qRcmd: the command; qXfer: the annex
};

// Never throws; anything it cannot read is malformed or unsupported.
command parse(std::string_view payload);

}  // namespace vboard::rsp
