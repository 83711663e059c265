@ Time from instructions: two loops of 1000 passes (2 instructions each),
@ the second after the clock went from 8 to 72 MHz.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        ldr  r0, =PROBE
        str  r0, [r0, #0x00]              @ A
        ldr  r1, =1000
1:      subs r1, #1
        bne  1b
        str  r0, [r0, #0x04]              @ B
        str  r0, [r0, #0x70]              @ the test switches HCLK to 72 MHz
        str  r0, [r0, #0x08]              @ C
        ldr  r1, =1000
2:      subs r1, #1
        bne  2b
        str  r0, [r0, #0x0c]              @ D
        b    .
        .ltorg
