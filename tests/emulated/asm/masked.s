@ PRIMASK: an interrupt that comes while masked is taken right after cpsie;
@ WFI sleeps until the next one, YIELD goes on, WFE sleeps like WFI.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        ldr  r4, =PROBE
        cpsid i
        movs r0, #1
        str  r0, [r4, #0x00]              @ masked
        ldr  r1, =2000
1:      subs r1, #1                       @ 4000 cycles; the interrupt comes meanwhile
        bne  1b
        movs r0, #2
        str  r0, [r4, #0x04]              @ about to unmask
        cpsie i
        movs r0, #3
        str  r0, [r4, #0x08]              @ unmasked
        wfi
        movs r0, #4
        str  r0, [r4, #0x0c]              @ woken
        yield
        movs r0, #5
        str  r0, [r4, #0x10]
        wfe
        movs r0, #6
        str  r0, [r4, #0x14]              @ woken again
        b    .

        .global handler
handler:
        ldr  r1, =PROBE
        str  r1, [r1, #0x40]              @ handler ran
        movs r0, #0
        str  r0, [r1, #0x60]              @ lower line 0
        bx   lr
        .ltorg
