/* STM32F030x8: 64 KiB flash at 0x08000000, 8 KiB SRAM at 0x20000000.
 * Stack 1 KiB and no heap: nothing allocates, and printf writes through a
 * static stream. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

Stack_Size = 1024;
Heap_Size = 0;

INCLUDE sections.ld
