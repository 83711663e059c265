// A CPU front-end runs the program on a board: the host build of the
// firmware (native) or its ARM image on an emulated core (emulated). Both
// drive the same bus and models.
#pragma once

#include "vboard/board.h"
#include "vboard/time.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" {
struct vb_native_image;
struct vb_native_host;
}

namespace vboard {

// A fault that stops the run: an unmodelled access, a CPU fault, a bad image.
class run_error : public std::runtime_error {
public:
    explicit run_error(const std::string& what) : std::runtime_error(what) {}
};

// An image that cannot be loaded at all (missing, truncated, foreign).
class image_error : public std::runtime_error {
public:
    explicit image_error(const std::string& what) : std::runtime_error(what) {}
};

class cpu_frontend {
public:
    virtual ~cpu_frontend() = default;
    virtual std::string_view kind() const = 0;  // "native" or "emulated"
    // Runs the program until board time reaches 'until' or stop_soon() was
    // called; returns early only then. Throws run_error on a fault.
    virtual void run_until(time_ps until) = 0;
    // Ask the run to return at the next point where it can (an observer of a
    // pin or of the console calls this).
    virtual void stop_soon() = 0;
    // Instructions (emulated) or basic blocks (native) executed so far.
    virtual std::uint64_t steps() const = 0;
};

// The host build of a program, a shared object built with the native runtime.
std::unique_ptr<cpu_frontend> make_native(board& b, const std::string& so_path);
// Firmware linked into this process (unit tests of firmware modules): entry
// runs on the firmware's stack under the same time and interrupt rules; the
// run ends when it returns. attach is the firmware's vb_native_attach.
using native_attach = const ::vb_native_image* (*)(const ::vb_native_host*);
std::unique_ptr<cpu_frontend> make_native_linked(board& b, native_attach attach, void (*entry)());
// An ARM image (ELF) on an emulated Cortex-M core for the board's chip.
std::unique_ptr<cpu_frontend> make_emulated(board& b, const std::string& elf_path);
// The emulated core's engine and its version, as loaded: "Unicorn 2.1.1".
std::string emulated_engine();

}  // namespace vboard
