@ Spinning on a status flag that only time sets.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        ldr  r0, =PROBE
1:      ldr  r1, [r0, #0x50]
        cmp  r1, #0
        beq  1b
        str  r1, [r0, #0x00]              @ seen
        b    .
        .ltorg
