// The seam between a firmware built for the host and the virtual board that
// runs it. The firmware shared object exports vb_native_attach and
// vb_native_start; the board hands it this table. Everything the firmware
// does to hardware goes through read/write; the clock block is shared so the
// per-block hook can count time without a call.
#ifndef VBOARD_NATIVE_ABI_H
#define VBOARD_NATIVE_ABI_H

#include <stdint.h>

#define VB_NATIVE_ABI_VERSION 1u

extern "C" {

struct vb_native_clock {
    uint64_t now_ps;       // virtual time
    uint64_t deadline_ps;  // call slow() once now_ps reaches this
    uint64_t block_ps;     // cost of one basic block at the current core clock
    uint64_t blocks;       // basic blocks executed
};

typedef void (*vb_handler_t)(void);

struct vb_native_host {
    uint32_t abi_version;
    void* ctx;
    vb_native_clock* clock;
    // size is 1, 2 or 4; pc is the caller's return address, for error messages
    uint32_t (*read)(void* ctx, uintptr_t address, unsigned size, const void* pc);
    void (*write)(void* ctx, uintptr_t address, uint32_t value, unsigned size, const void* pc);
    // deadline reached: run due events, take interrupts, maybe leave the firmware
    void (*slow)(void* ctx, const void* pc);
    // PRIMASK from __disable_irq/__enable_irq
    void (*set_primask)(void* ctx, int masked);
};

struct vb_native_image {
    uint32_t abi_version;
    const char* board;             // e.g. "stm32f302r8"
    const vb_handler_t* vectors;   // by exception number: [1] reset, [15] SysTick, [16+n] IRQ n
    uint32_t vector_count;
};

// Exported by the firmware shared object. Attaching nullptr detaches.
typedef const vb_native_image* (*vb_native_attach_fn)(const vb_native_host* host);
typedef void (*vb_native_start_fn)(void);  // runs the reset path; never returns
}

#endif
