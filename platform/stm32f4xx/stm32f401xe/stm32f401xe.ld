/* STM32F401xE: 512 KiB flash at 0x08000000, 96 KiB SRAM at 0x20000000.
 * The stack (1 KiB) sits at the top of SRAM; there is no heap. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

Stack_Size = 1024;
Heap_Size = 0;

INCLUDE sections.ld
