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

// The block hook's view of the clock: null until the board attaches.
extern "C" {
__attribute__((visibility("hidden"))) vb_native_clock* vb_native_clock_ptr = nullptr;
}

// The family's host start-up file defines the image description (vectors).
extern "C" const vb_native_image vb_native_image_desc;

extern "C" __attribute__((visibility("default"))) const vb_native_image* vb_native_attach(const vb_native_host* host)
{
    if (host == nullptr) {
        // detach: code that runs after the board is gone counts nothing
        g_host = nullptr;
        vb_native_clock_ptr = nullptr;
        return nullptr;
    }
    if (host->abi_version != VB_NATIVE_ABI_VERSION)
        return nullptr;
    g_host = host;
    vb_native_clock_ptr = host->clock;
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

extern "C" __attribute__((visibility("hidden"))) void vb_native_block(const uint64_t* kept, const void* pc)
{
    g_host->block(g_host->ctx, pc, kept);
}

// Called by the compiler at the start of every basic block of the firmware:
// the block's time, and the board's hook at the deadline or at the watched
// block. Code that runs before the board attaches (a sanitizer's module
// constructor) has no time to count yet.
#if defined(__x86_64__)
// In assembly, so that the registers a block keeps across the call reach the
// board untouched: the idle-loop check compares them.
__asm__(R"(
    .text
    .p2align 4
    .globl __sanitizer_cov_trace_pc
    .hidden __sanitizer_cov_trace_pc
    .type __sanitizer_cov_trace_pc, @function
__sanitizer_cov_trace_pc:
    .cfi_startproc
    movq  vb_native_clock_ptr(%rip), %rax
    testq %rax, %rax
    je    1f
    movq  (%rax), %rdx
    addq  16(%rax), %rdx          # now_ps += block_ps
    movq  %rdx, (%rax)
    addq  $1, 24(%rax)            # ++blocks
    cmpq  8(%rax), %rdx           # deadline_ps
    jae   2f
    movq  (%rsp), %rdx
    cmpq  32(%rax), %rdx          # watch_pc
    je    2f
1:  ret
2:  pushq %r15
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    leaq  56(%rsp), %rdx          # the caller's stack pointer
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    movq  %rsp, %rdi              # kept: SP, RBX, RBP, R12-R15
    movq  56(%rsp), %rsi          # pc: the return address
    call  vb_native_block
    addq  $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq  %rbx
    .cfi_adjust_cfa_offset -8
    popq  %rbp
    .cfi_adjust_cfa_offset -8
    popq  %r12
    .cfi_adjust_cfa_offset -8
    popq  %r13
    .cfi_adjust_cfa_offset -8
    popq  %r14
    .cfi_adjust_cfa_offset -8
    popq  %r15
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size __sanitizer_cov_trace_pc, . - __sanitizer_cov_trace_pc
)");
#else
extern "C" void __sanitizer_cov_trace_pc(void)
{
    vb_native_clock* clock = vb_native_clock_ptr;
    if (clock == nullptr)
        return;
    clock->now_ps += clock->block_ps;
    ++clock->blocks;
    const void* pc = __builtin_return_address(0);
    if (clock->now_ps >= clock->deadline_ps || pc == clock->watch_pc)
        g_host->block(g_host->ctx, pc, nullptr);
}
#endif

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
