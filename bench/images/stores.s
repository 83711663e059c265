@ A store-heavy loop: three stores to SRAM in five instructions, 200 M passes.
@ Instructions: 2 + 5 * 200000000 + 3 (the exit) = 1000000005.
        .include "common.inc"
        .text
        .global reset
        .type reset, %function
reset:  ldr  r4, =0x20000100
        ldr  r0, =200000000
1:      str  r0, [r4]
        str  r0, [r4, #4]
        strb r0, [r4, #9]
        subs r0, #1
        bne  1b
        exit_run
        .size reset, . - reset
