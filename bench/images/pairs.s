@ A doubleword loop: LDRD and STRD, which must be word-aligned, in five
@ instructions, 200 M passes; each pass checks both addresses.
@ Instructions: 2 + 5 * 200000000 + 3 (the exit) = 1000000005.
        .include "common.inc"
        .text
        .global reset
        .type reset, %function
reset:  ldr  r4, =0x20000100
        ldr  r0, =200000000
1:      ldrd r2, r3, [r4]
        strd r2, r3, [r4, #8]
        adds r2, #1
        subs r0, #1
        bne  1b
        exit_run
        .size reset, . - reset
