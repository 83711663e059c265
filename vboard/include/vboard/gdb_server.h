// A GDB remote serial protocol server for one board, on 127.0.0.1 only.
// One client at a time: a second is told so and closed. A client that goes
// away leaves the core halted for the next one.
#pragma once

#include "vboard/debug.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vboard {

class gdb_server final : public debug_agent {
public:
    // Listens at once (port 0: any free port); throws std::runtime_error
    // when the port is taken. notice gets one line per event a user should
    // see (waiting, attached, gone).
    gdb_server(std::uint16_t port, std::function<void(const std::string&)> notice);
    ~gdb_server() override;
    gdb_server(const gdb_server&) = delete;
    gdb_server& operator=(const gdb_server&) = delete;

    std::uint16_t port() const;
    // gdb killed the run (or vboard was interrupted while the core was halted).
    bool killed() const;
    // Wall time the core has spent halted: a run paced to real time leaves it out.
    std::chrono::steady_clock::duration halted_for() const;

    resume_mode halted(debug_target& core, const stop_info& why) override;
    bool wants_halt() override;
    void run_ended() override;

private:
    resume_mode serve(debug_target& core, const stop_info& why);
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace vboard
