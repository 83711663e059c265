// Start-up code of a program built for the host: the image description the
// virtual board attaches to, with the vector table of handler addresses by
// exception number, and the reset path. The loader has already set the
// statics up, so the reset path is SystemInit and main.
#include "device.h"
#include "vboard/native_abi.h"

#if !defined(VB_BOARD_NAME)
#error "VB_BOARD_NAME names the board, e.g. \"stm32f302r8\""
#endif

int main(void);

extern "C" void Default_Handler(void)
{
    for (;;) {
    }
}

#define VB_EXCEPTION(number, handler) extern "C" void handler(void) __attribute__((weak, alias("Default_Handler")));
#define VB_IRQ(position, name) extern "C" void name##_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ

extern "C" void Reset_Handler(void)
{
    SystemInit();
    main();
    for (;;) {
    }
}

namespace {

constexpr uint32_t vector_count()
{
    uint32_t wCount = 16;
#define VB_EXCEPTION(number, handler)
#define VB_IRQ(position, name) wCount = (16U + (position) + 1U > wCount) ? 16U + (position) + 1U : wCount;
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ
    return wCount;
}

struct vector_table {
    vb_handler_t pfn[vector_count()];
};

constexpr vector_table make_vectors()
{
    vector_table tTable{};
    tTable.pfn[1] = Reset_Handler;
#define VB_EXCEPTION(number, handler) tTable.pfn[number] = handler;
#define VB_IRQ(position, name) tTable.pfn[16 + (position)] = name##_IRQHandler;
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ
    return tTable;
}

constexpr vector_table s_tVectors = make_vectors();

}  // namespace

extern "C" const vb_native_image vb_native_image_desc;
extern "C" const vb_native_image vb_native_image_desc = {
    VB_NATIVE_ABI_VERSION,
    VB_BOARD_NAME,
    s_tVectors.pfn,
    vector_count(),
};
