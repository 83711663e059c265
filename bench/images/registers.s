@ Register work only: eight instructions a pass, 125 M passes.
@ Instructions: 3 + 8 * 125000000 + 3 (the exit) = 1000000006.
        .include "common.inc"
        .text
        .global reset
        .type reset, %function
reset:  movs r0, #1
        movs r1, #2
        ldr  r7, =125000000
1:      adds r0, r0, r1
        eors r1, r1, r0
        lsls r3, r0, #3
        subs r2, r2, r3
        orrs r2, r2, r0
        mvns r1, r1
        subs r7, #1
        bne  1b
        exit_run
        .size reset, . - reset
