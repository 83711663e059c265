// The GDB packet decoder and the engine behind it on arbitrary bytes from a
// client, against a core with 64 KiB of RAM: every packet gets an answer or
// is ignored; a crash, an exception or a hang is a bug.
#include "../gdb/fake_target.h"
#include "gdb/engine.h"
#include "gdb/rsp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const bool fpu : {false, true}) {
        vboard::test::fake_target core(fpu);
        vboard::gdb::engine engine;
        vboard::rsp::decoder decoder;
        std::vector<vboard::rsp::decoder::event> events;
        decoder.feed(std::string_view(reinterpret_cast<const char*>(data), size), events);
        for (const auto& e : events) {
            if (e.kind != vboard::rsp::decoder::event::packet)
                continue;
            const auto answer = engine.handle(e.payload, core);
            for (const auto& p : answer.packets)
                if (vboard::rsp::frame(p).size() > 2 * vboard::rsp::packet_size + 4)
                    __builtin_trap();  // a reply gdb was told it never gets
        }
    }
    return 0;
}
