/* STM32F302x8: 64 KiB flash at 0x08000000, 16 KiB SRAM at 0x20000000.
 * Stack 1 KiB, heap 512 bytes (nothing allocates from it). */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}

Stack_Size = 1024;
Heap_Size = 512;

INCLUDE sections.ld
