@ A main loop that counts, and a handler that reports the count: where the
@ interrupts land must not depend on how the run is sliced.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        movs r5, #0
1:      adds r5, #1
        b    1b

        .global handler
handler:
        ldr  r1, =PROBE
        str  r5, [r1, #0x00]
        movs r0, #0
        str  r0, [r1, #0x60]              @ lower line 0
        bx   lr
        .ltorg
