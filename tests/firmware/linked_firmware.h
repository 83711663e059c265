// Firmware code linked into the test process, run under the virtual board.
#pragma once

#include "vboard/board.h"
#include "vboard/cpu.h"

#include <functional>
#include <utility>

extern "C" const vb_native_image* vb_native_attach(const vb_native_host* host);

namespace vboard::test {

// Runs body as firmware code on the board (its stack, its time, its
// interrupts) until it returns, or at most for the virtual time given.
inline void run_firmware(board& b, std::function<void()> body, time_ps limit = sec(100))
{
    static std::function<void()> s_body;
    s_body = std::move(body);
    auto cpu = make_native_linked(b, vb_native_attach, +[] { s_body(); });
    cpu->run_until(b.now() + limit);
    s_body = nullptr;
}

}  // namespace vboard::test
