@ A higher-priority interrupt pre-empts a handler: the inner handler sees
@ EXC_RETURN for handler mode, the outer one resumes where it was.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .equ FLAGS, 0x20000000
        .text
        .global main
main:
        ldr  r4, =PROBE
        ldr  r5, =FLAGS
        movs r0, #0
        str  r0, [r5]
        movs r0, #1
        str  r0, [r4, #0x00]              @ main started
1:      ldrb r0, [r5]                     @ until the outer handler is done
        cmp  r0, #0
        beq  1b
        str  r0, [r4, #0x10]              @ main resumed
        b    .

        .global outer
outer:                                    @ IRQ 0, low priority
        ldr  r1, =PROBE
        str  lr, [r1, #0x20]
        ldr  r2, =FLAGS
1:      ldrb r0, [r2, #1]                 @ until the inner handler ran
        cmp  r0, #0
        beq  1b
        str  r0, [r1, #0x24]              @ outer resumed
        movs r0, #0
        str  r0, [r1, #0x60]              @ lower line 0
        movs r0, #1
        strb r0, [r2]
        bx   lr

        .global inner
inner:                                    @ IRQ 1, high priority
        ldr  r1, =PROBE
        str  lr, [r1, #0x30]
        mrs  r0, ipsr
        str  r0, [r1, #0x34]
        ldr  r0, [sp, #24]                @ stacked PC: inside the outer handler
        str  r0, [r1, #0x38]
        movs r0, #1
        str  r0, [r1, #0x60]              @ lower line 1
        ldr  r2, =FLAGS
        strb r0, [r2, #1]
        bx   lr
        .ltorg
