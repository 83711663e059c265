/* The engine images: flash at 0x08000000, vector table first. */
ENTRY(reset)
SECTIONS
{
    .text 0x08000000 : { KEEP(*(.vectors)) *(.text*) }
}
