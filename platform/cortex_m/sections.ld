/* Sections of every board image, after the chip's script has given MEMORY
 * (FLASH and RAM), Stack_Size and Heap_Size. The vector table opens flash;
 * the stack sits at the top of RAM, so __initial_sp is its end; the heap,
 * if any, follows .bss. */

ENTRY(Reset_Handler)

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        . = ALIGN(4);
        *(.text .text.*)
        *(.rodata .rodata.*)
        KEEP(*(.init))
        KEEP(*(.fini))
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    /* Statics are constant-initialised in both builds (the host build may
     * run no firmware code before the board attaches): no constructors. */
    .init_array :
    {
        KEEP(*(.preinit_array))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
    } > FLASH
    ASSERT(SIZEOF(.init_array) == 0, "a static needs a constructor; make it constant-initialised")

    /* picolibc keeps errno thread-local; nothing that sets it is linked,
     * and the reset path sets up no thread pointer. */
    .tdata : { *(.tdata .tdata.* .tbss .tbss.*) } > RAM AT > FLASH
    ASSERT(SIZEOF(.tdata) == 0, "thread-local data needs a thread pointer the reset path does not set")

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    .heap (NOLOAD) : ALIGN(8)
    {
        Heap_Mem = .;
        __heap_start = .;
        . += Heap_Size;
        __heap_end = .;
    } > RAM

    .stack (ORIGIN(RAM) + LENGTH(RAM) - Stack_Size) (NOLOAD) :
    {
        Stack_Mem = .;
        . += Stack_Size;
        __initial_sp = .;
    } > RAM

    ASSERT(__heap_end <= Stack_Mem, "statics and heap run into the stack")

    /* Destructors of statics never run: main does not return */
    /DISCARD/ :
    {
        *(.fini_array .fini_array.*)
        *(.note.GNU-stack)
    }
}
