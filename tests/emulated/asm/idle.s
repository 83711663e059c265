@ The shape of a super-loop that waits for a flag raised by a 1 ms tick
@ (as knob-probe does): a call per pass, a RAM poll, a handler every tick.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .equ FLAG, 0x20000000
        .equ TICKS, 0x20000004
        .text
        .global main
main:
        ldr  r4, =FLAG
        movs r0, #0
        str  r0, [r4]
        str  r0, [r4, #4]
        movs r5, #0
loop:
        bl   task
        b    loop

        .global task
task:
        ldrb r0, [r4]
        cmp  r0, #0
        beq  1f
        movs r0, #0
        strb r0, [r4]
        adds r5, #1
        ldr  r1, =PROBE
        str  r5, [r1]                     @ one report per 10 ticks
1:      bx   lr

        .global tick
tick:
        ldr  r1, =TICKS
        ldr  r0, [r1]
        adds r0, #1
        cmp  r0, #10
        blt  2f
        movs r0, #0
        ldr  r2, =FLAG
        movs r3, #1
        strb r3, [r2]
2:      str  r0, [r1]
        ldr  r1, =PROBE
        movs r0, #0
        str  r0, [r1, #0x60]              @ lower line 0
        bx   lr
        .ltorg
