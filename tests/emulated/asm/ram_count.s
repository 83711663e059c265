@ A loop whose registers repeat every pass while a RAM word counts: only
@ the SRAM compare tells it from an idle loop. The tick reports the count.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .equ COUNT, 0x20000000
        .text
        .global main
main:
        ldr  r4, =COUNT
        movs r0, #0
        str  r0, [r4]
loop:
        ldr  r1, [r4]
        adds r1, #1
        str  r1, [r4]
        movs r1, #0
        b    loop

        .global tick
tick:
        ldr  r1, =COUNT
        ldr  r0, [r1]
        ldr  r1, =PROBE
        str  r0, [r1]
        movs r0, #0
        str  r0, [r1, #0x60]              @ lower line 0
        bx   lr
        .ltorg
