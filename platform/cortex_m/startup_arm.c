/* Start-up code of a Cortex-M board image: the vector table built from the
 * chip's vector list, the reset path and the default handlers. The linker
 * script of the chip places .isr_vector at the start of flash and gives
 * the stack top and the data and bss bounds. */
#include <stdint.h>

extern uint32_t __initial_sp[];
extern uint32_t _sidata[];
extern uint32_t _sdata[];
extern uint32_t _edata[];
extern uint32_t _sbss[];
extern uint32_t _ebss[];

/* Every static is constant-initialised (the linker script refuses
 * constructors), so the reset path runs no constructor list. */
typedef void (*vb_vector_t)(void);

void SystemInit(void);
int main(void);

void Reset_Handler(void);

/* Every exception and interrupt without a handler of its own ends here: a
 * fault stops the program where it is. */
void Default_Handler(void)
{
    for (;;) {
    }
}

#define VB_EXCEPTION(number, handler) void handler(void) __attribute__((weak, alias("Default_Handler")));
#define VB_IRQ(position, name) void name##_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ

__attribute__((section(".isr_vector"), used)) const vb_vector_t g_pfnVectors[] = {
    [0] = (vb_vector_t)__initial_sp,
    [1] = Reset_Handler,
#define VB_EXCEPTION(number, handler) [number] = handler,
#define VB_IRQ(position, name) [16 + (position)] = name##_IRQHandler,
#include "chip_vectors.def"
#undef VB_EXCEPTION
#undef VB_IRQ
};

void Reset_Handler(void)
{
    /* The clock first, as the kit does; statics are not set up yet */
    SystemInit();

    for (uint32_t *pwSrc = _sidata, *pwDst = _sdata; pwDst < _edata;) {
        *pwDst++ = *pwSrc++;
    }
    for (uint32_t* pwDst = _sbss; pwDst < _ebss;) {
        *pwDst++ = 0;
    }

    main();

    for (;;) {
    }
}
