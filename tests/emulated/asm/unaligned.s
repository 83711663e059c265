@ A word load from an odd address: a HardFault on the Cortex-M0, a plain
@ load on the Cortex-M4. The handler reports the stacked PC and IPSR.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        ldr  r1, =0x20000001
        ldr  r0, [r1]
        b    .

        .global handler
handler:
        ldr  r0, [sp, #24]
        ldr  r1, =PROBE
        str  r0, [r1]
        mrs  r0, ipsr
        str  r0, [r1, #4]
        b    .
        .ltorg
