// Host runtime of a firmware image: the register proxy's bus calls, the
// per-basic-block time hook, interrupt masking and printf routed through the
// program's own fputc. Built without coverage instrumentation.
#include "vboard/native_abi.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {
const vb_native_host* g_host = nullptr;
}

// The family's host start-up file defines the image description (vectors).
extern "C" const vb_native_image vb_native_image_desc;

extern "C" __attribute__((visibility("default"))) const vb_native_image* vb_native_attach(const vb_native_host* host)
{
    if (host == nullptr) {
        // detach: code that runs after the board is gone counts nothing
        g_host = nullptr;
        return nullptr;
    }
    if (host->abi_version != VB_NATIVE_ABI_VERSION)
        return nullptr;
    g_host = host;
    return &vb_native_image_desc;
}

extern "C" __attribute__((visibility("default"))) void vb_native_start(void)
{
    vb_native_image_desc.vectors[1]();
    for (;;) {
        // Reset_Handler never returns; keep time moving if it does
        g_host->slow(g_host->ctx, __builtin_return_address(0));
    }
}

extern "C" uint32_t vb_bus_read(uintptr_t address, unsigned size)
{
    return g_host->read(g_host->ctx, address, size, __builtin_return_address(0));
}

extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size)
{
    g_host->write(g_host->ctx, address, value, size, __builtin_return_address(0));
}

// Called by the compiler at the start of every basic block of the firmware.
extern "C" void __sanitizer_cov_trace_pc(void)
{
    // Code that runs before the board attaches (a sanitizer's module
    // constructor) has no time to count yet.
    if (g_host == nullptr)
        return;
    vb_native_clock* clock = g_host->clock;
    clock->now_ps += clock->block_ps;
    ++clock->blocks;
    if (clock->now_ps >= clock->deadline_ps)
        g_host->slow(g_host->ctx, __builtin_return_address(0));
}

extern "C" void vb_native_set_primask(int masked)
{
    g_host->set_primask(g_host->ctx, masked);
}

// The firmware's printf and fputc are renamed by the prefix header, so the
// host's stdio stays untouched. Formatting is the host's; every character
// then goes through the program's fputc, as the runtime library does on the
// board. A program without a console (blank-template) has no fputc, and
// no printf of its own either.
extern "C" __attribute__((weak)) int vb_firmware_fputc(int ch, FILE* f);

extern "C" int vb_firmware_printf(const char* format, ...)
{
    char line[512];
    if (vb_firmware_fputc == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return n;
    char* text = line;
    if (static_cast<size_t>(n) >= sizeof line) {
        // a long line: format again into a buffer that fits, lose nothing
        text = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (text == nullptr)
            return -1;
        va_start(args, format);
        vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
        va_end(args);
    }
    for (int i = 0; i < n; ++i)
        vb_firmware_fputc(static_cast<unsigned char>(text[i]), stdout);
    if (text != line)
        free(text);
    return n;
}
