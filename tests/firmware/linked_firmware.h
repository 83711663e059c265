// Firmware code linked into the test process, run under the virtual board.
#pragma once

#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/cpu.h"
#include "vboard/programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Every bus access and board warning while it lives, with the board's time.
struct board_log {
    struct access {
        time_ps at;
        std::uint32_t address, value;
        bool write;
    };
    board& b;
    std::vector<access> accesses;
    std::vector<std::string> warnings;

    explicit board_log(board& on) : b(on)
    {
        b.bus().spy([this](const bus::access& a) { accesses.push_back({b.now(), a.address, a.value, a.write}); });
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }
    ~board_log()
    {
        b.bus().spy({});
        b.no_warning_handler();
    }
    board_log(const board_log&) = delete;
    board_log& operator=(const board_log&) = delete;

    // Index of the first access from 'from' on that matches, or size() if none.
    template <typename Match>
    std::size_t find(Match match, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < accesses.size(); ++i)
            if (match(accesses[i]))
                return i;
        return accesses.size();
    }
    std::size_t size() const { return accesses.size(); }
};

// What system_init leaves in USART2 and the core, by program: the console's
// receiver only where the program reads it, the priority grouping chosen
// before any priority byte is written, the enabled interrupts with their
// priority bytes, and no board warning on the way.
struct start_up_row {
    std::string_view program;
    bool receiver;                                        // USART2 RE; TE and UE always
    unsigned prigroup;                                    // SCB_AIRCR PRIGROUP
    std::vector<std::pair<unsigned, std::uint8_t>> irqs;  // enabled IRQs, priority bytes
    std::string_view tolerated;                           // a warning the program is known for
};

inline const start_up_row start_up_table[] = {
    {"level-probe", false, 0, {}, {}},
    // NVIC_PriorityGroup_2: preemption 2, sub-priority 1 give 0x90
    {"knob-probe", false, 5, {{54, 0x90}}, {}},
    // dht11_init's start signal ends with 30 us of push-pull high, which the
    // sensor's answer meets
    {"climate-probe", true, 0, {}, "contention on PB3"},
};

inline void check_start_up(std::string_view program, void (*system_init)())
{
    constexpr std::uint32_t usart2_cr1 = 0x40004400, scb_aircr = 0xE000ED0C, nvic_iser = 0xE000E100,
                            nvic_ipr = 0xE000E400, nvic_ipr_end = 0xE000E4F0;
    constexpr std::uint32_t ue = 1u << 0, re = 1u << 2, te = 1u << 3;
    const start_up_row* row = nullptr;
    for (const auto& r : start_up_table)
        if (r.program == program)
            row = &r;
    ASSERT_NE(row, nullptr) << program;

    board b(std::string(find_program(program)->chip), {});
    build_chip(b);
    for (const auto& placed : default_parts(find_program(program)))
        attach(b, placed);
    board_log log(b);
    run_firmware(b, system_init);

    for (const auto& w : log.warnings) {
        if (row->tolerated.empty() || w.find(row->tolerated) == std::string::npos)
            ADD_FAILURE() << "warning during start-up: " << w;
    }
    const std::size_t grouping = log.find([&](const auto& a) { return a.write && a.address == scb_aircr; });
    const std::size_t priority =
        log.find([&](const auto& a) { return a.write && a.address >= nvic_ipr && a.address < nvic_ipr_end; });
    if (priority < log.size()) {
        EXPECT_LT(grouping, priority) << "a priority byte written before the grouping was chosen";
    }

    EXPECT_EQ(b.bus().read(usart2_cr1, 4) & (ue | re | te), ue | te | (row->receiver ? re : 0u)) << "USART2_CR1";
    EXPECT_EQ((b.bus().read(scb_aircr, 4) >> 8) & 7u, row->prigroup) << "SCB_AIRCR PRIGROUP";
    std::uint32_t iser[3] = {};
    for (const auto& [irq, byte] : row->irqs) {
        iser[irq / 32] |= 1u << (irq % 32);
        EXPECT_EQ(b.bus().read(nvic_ipr + irq, 1), byte) << "priority byte of IRQ " << irq;
    }
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(b.bus().read(nvic_iser + 4 * i, 4), iser[i]) << "NVIC_ISER" << i;
}

}  // namespace vboard::test
