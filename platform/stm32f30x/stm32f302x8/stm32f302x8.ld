/* STM32F302x8: 64 KiB flash at 0x08000000, 16 KiB SRAM at 0x20000000.
 * The stack (1 KiB) sits at the top of SRAM, so __initial_sp is its end;
 * the heap (512 bytes) follows .bss. Nothing allocates from it. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

Stack_Size = 1024;
Heap_Size = 512;

INCLUDE sections.ld
