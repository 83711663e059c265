@ A store-heavy loop: three stores to SRAM in five instructions.
        .syntax unified
        .thumb
        .text
        .global main
main:
        ldr  r4, =0x20000100
        movs r0, #0
1:      str  r0, [r4]
        str  r0, [r4, #4]
        strb r0, [r4, #9]
        adds r0, #1
        b    1b
        .ltorg
