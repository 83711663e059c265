// The remote protocol without sockets: framing, the parser on good and
// hostile packets, and the engine's answers against a fake core.
#include "fake_target.h"
#include "gdb/engine.h"
#include "gdb/rsp.h"

#include <gtest/gtest.h>

namespace vboard::test {
namespace {

using ev = rsp::decoder::event;

std::vector<ev> decode(std::string_view bytes)
{
    rsp::decoder d;
    std::vector<ev> out;
    d.feed(bytes, out);
    return out;
}

TEST(framing, packets_acks_interrupts_and_bad_checksums_come_out_in_order)
{
    const auto e = decode("+$g#67-\x03$m0,4#00junk" + rsp::frame("X#"));
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].kind, ev::ack);
    EXPECT_EQ(e[1].kind, ev::packet);
    EXPECT_EQ(e[1].payload, "g");
    EXPECT_EQ(e[2].kind, ev::nak);
    EXPECT_EQ(e[3].kind, ev::interrupt);
    EXPECT_EQ(e[4].kind, ev::bad_packet) << "checksum 00 of m0,4";
    EXPECT_EQ(e[5].kind, ev::packet);
    EXPECT_EQ(e[5].payload, "X#") << "an escaped #";
}

TEST(framing, frame_escapes_what_the_decoder_restores)
{
    const std::string payload = "a$b#c}d*e";
    const auto e = decode(rsp::frame(payload));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, ev::packet);
    EXPECT_EQ(e[0].payload, payload);
    EXPECT_EQ(rsp::frame("OK"), "$OK#9a");
}

TEST(framing, an_overlong_packet_is_dropped_whole_and_the_next_one_still_reads)
{
    const std::string big = "$M0,1:" + std::string(rsp::packet_size * 3, 'a') + "#00";
    const auto e = decode(big + rsp::frame("?"));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].kind, ev::overlong);
    EXPECT_EQ(e[1].kind, ev::packet);
    EXPECT_EQ(e[1].payload, "?");
}

TEST(framing, a_packet_split_across_reads_is_one_packet)
{
    rsp::decoder d;
    std::vector<ev> out;
    const std::string f = rsp::frame("qSupported:swbreak+");
    for (char c : f)
        d.feed(std::string_view(&c, 1), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "qSupported:swbreak+");
}

struct parse_case {
    const char* packet;
    rsp::command::kind_t kind;
    std::uint32_t addr = 0, len = 0;
};

TEST(parser, reads_every_command_and_refuses_what_does_not_fit)
{
    using k = rsp::command;
    const parse_case cases[] = {
        {"m20000000,4", k::read_memory, 0x20000000, 4},
        {"m0000000020000000,4", k::read_memory, 0x20000000, 4},  // leading zeros are no overflow
        {"m120000000,4", k::malformed},                          // beyond 32 bits
        {"mffffffff,ffffffffff", k::malformed},                  // a length beyond 32 bits
        {"m20000000", k::malformed},
        {"m,4", k::malformed},
        {"mzz,4", k::malformed},
        {"M20000000,2:abcd", k::write_memory, 0x20000000, 2},
        {"M20000000,3:abcd", k::malformed},  // fewer bytes than said
        {"M20000000,2:abc", k::malformed},
        {"Z0,8000100,2", k::insert_point, 0x8000100, 2},
        {"z2,20000010,4", k::remove_point, 0x20000010, 4},
        {"Z1,8000100,2;X1,0", k::insert_point, 0x8000100, 2},
        {"Z9,0,0", k::unsupported},
        {"Z0", k::malformed},
        {"p1f", k::read_register},
        {"pfffff", k::malformed},
        {"P1=78563412", k::write_register},
        {"P1=", k::malformed},
        {"c", k::resume},
        {"c8000200", k::resume},
        {"C05", k::resume},
        {"Cxx", k::malformed},
        {"s", k::resume},
        {"vCont?", k::vcont_query},
        {"vCont;s:1;c", k::resume},
        {"vCont;C05:1", k::resume},
        {"vCont;", k::malformed},
        {"vCont;t", k::unsupported},
        {"vKill;1", k::unsupported},
        {"qRcmd,7265736574", k::monitor},
        {"qRcmd,7", k::malformed},
        {"qXfer:features:read:target.xml:0,fff", k::features_read, 0, 0xfff},
        {"qXfer:features:read:target.xml:0", k::malformed},
        {"D;1", k::detach},
        {"k", k::kill},
        {"g", k::read_registers},
        {"gx", k::malformed},
        {"Gzz", k::malformed},
        {"", k::unsupported},
        {"\xff\xfe", k::unsupported},
    };
    for (const auto& c : cases) {
        const rsp::command got = rsp::parse(c.packet);
        EXPECT_EQ(got.kind, c.kind) << c.packet;
        if (got.kind == c.kind && (c.addr || c.len)) {
            EXPECT_EQ(got.addr, c.addr) << c.packet;
            EXPECT_EQ(got.len, c.len) << c.packet;
        }
    }
    EXPECT_EQ(rsp::parse("c8000200").resume_at, 0x8000200u);
    EXPECT_TRUE(rsp::parse("vCont;s:1;c").step);
    EXPECT_EQ(rsp::parse("qRcmd,7265736574").data, "reset");
}

// ---- the engine

std::string reply(gdb::engine& e, fake_target& t, std::string_view packet)
{
    const auto a = e.handle(packet, t);
    return a.packets.empty() ? "<none>" : a.packets.back();
}

TEST(engine, target_description_gives_the_fpu_and_basepri_only_to_the_m4)
{
    fake_target m4(true), m0(false);
    const std::string x4 = gdb::target_xml(m4), x0 = gdb::target_xml(m0);
    for (const char* r :
         {"\"xpsr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"control\"", "org.gnu.gdb.arm.m-profile"}) {
        EXPECT_NE(x4.find(r), std::string::npos) << r;
        EXPECT_NE(x0.find(r), std::string::npos) << r;
    }
    for (const char* r : {"\"basepri\"", "\"faultmask\"", "\"d15\"", "\"fpscr\"", "org.gnu.gdb.arm.vfp"}) {
        EXPECT_NE(x4.find(r), std::string::npos) << r;
        EXPECT_EQ(x0.find(r), std::string::npos) << r;
    }
    // g: 17 core + 4 system registers of 4 bytes on the M0; the M4 adds 2 more, 16 d of 8 and fpscr
    gdb::engine e;
    EXPECT_EQ(reply(e, m0, "g").size(), (17 + 4) * 8u);
    EXPECT_EQ(reply(e, m4, "g").size(), (17 + 6) * 8u + 16 * 16 + 8);
    EXPECT_EQ(reply(e, m0, "p14"), "E01") << "BASEPRI is regnum 20, absent on the M0";
}

TEST(engine, registers_go_both_ways_in_target_byte_order)
{
    fake_target t(true);
    gdb::engine e;
    EXPECT_EQ(reply(e, t, "Pf=01020008"), "OK");
    EXPECT_EQ(t.regs[unsigned(core_reg::pc)], 0x08000201u);
    EXPECT_EQ(reply(e, t, "pf"), "01020008");
    EXPECT_EQ(reply(e, t, "P17=0000000000000840"), "OK");  // d0 = 3.0
    EXPECT_EQ(t.regs[unsigned(core_reg::d0)], 0x4008000000000000u);
    EXPECT_EQ(reply(e, t, "P17=00004040"), "E01") << "a d register is 8 bytes";
    const std::string all = reply(e, t, "g");
    EXPECT_EQ(reply(e, t, "G" + all), "OK");
    EXPECT_EQ(reply(e, t, "G" + all.substr(0, 20)), "E01") << "too short for every register";
}

TEST(engine, memory_within_bounds_only)
{
    fake_target t(false);
    gdb::engine e;
    EXPECT_EQ(reply(e, t, "M20000010,4:efbeadde"), "OK");
    EXPECT_EQ(reply(e, t, "m20000010,4"), "efbeadde");
    EXPECT_EQ(reply(e, t, "m20000010,0"), "");
    const struct {
        const char* packet;
        const char* why;
    } refused[] = {
        {"m20000000,100000", "longer than a packet"},
        {"mfffffffc,8", "wraps past 4 GiB"},
        {"m10000000,4", "nothing there"},
        {"m2000fffe,4", "runs off the end of RAM"},
        {"M10000000,1:00", "a write where nothing is"},
        {"Mfffffffe,4:00000000", "a write that wraps"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(reply(e, t, r.packet), "E01") << r.why;
}

TEST(engine, points_are_set_once_cleared_once_and_forgotten_with_the_client)
{
    fake_target t(true);
    gdb::engine e;
    EXPECT_EQ(reply(e, t, "Z0,8000100,2"), "OK");
    EXPECT_EQ(reply(e, t, "Z0,8000100,2"), "OK") << "gdb may insert the same one again";
    EXPECT_EQ(reply(e, t, "Z2,20000004,1"), "OK");
    EXPECT_EQ(reply(e, t, "Z3,10000000,4"), "E01") << "not RAM: the core refuses";
    EXPECT_EQ(t.points.size(), 2u);
    EXPECT_EQ(reply(e, t, "z0,8000100,2"), "OK");
    EXPECT_EQ(reply(e, t, "z0,8000100,2"), "OK");
    EXPECT_EQ(t.points.size(), 1u);
    e.forget_client(t);
    EXPECT_TRUE(t.points.empty()) << "a client that went away leaves no watchpoint behind";
}

TEST(engine, stop_replies_say_why)
{
    fake_target t(true);
    gdb::engine e;
    reply(e, t, "qSupported:multiprocess+;swbreak+;hwbreak+");
    reply(e, t, "Z1,8000100,2");
    t.regs[unsigned(core_reg::pc)] = 0x8000100;
    EXPECT_EQ(e.stop_reply({stop_cause::breakpoint}, t), "T05hwbreak:;thread:1;");
    EXPECT_EQ(e.stop_reply({stop_cause::watchpoint, 0x20000004, watch_kind::read}, t), "T05rwatch:20000004;thread:1;");
    EXPECT_EQ(e.stop_reply({stop_cause::request}, t), "T02thread:1;");
    e.stopped({stop_cause::step});
    EXPECT_EQ(reply(e, t, "?"), "T05thread:1;");
}

TEST(engine, monitor_commands_answer_in_console_packets)
{
    fake_target t(false);
    gdb::engine e;
    auto a = e.handle("qRcmd," + rsp::to_hex("time"), t);
    ASSERT_EQ(a.packets.size(), 2u);
    EXPECT_EQ(rsp::from_hex(a.packets[0].substr(1)), "virtual time 1.5ms\n");
    EXPECT_EQ(a.packets[1], "OK");
    a = e.handle("qRcmd," + rsp::to_hex("reset"), t);
    EXPECT_EQ(t.resets, 1);
    a = e.handle("qRcmd," + rsp::to_hex("frobnicate"), t);
    EXPECT_NE(rsp::from_hex(a.packets[0].substr(1))->find("unknown monitor command 'frobnicate'"), std::string::npos);
}

}  // namespace
}  // namespace vboard::test
