@ Register work only: eight instructions a pass.
        .syntax unified
        .thumb
        .text
        .global main
main:
        movs r0, #1
        movs r1, #2
        movs r2, #3
1:      adds r0, r0, r1
        eors r1, r1, r0
        lsls r3, r0, #3
        subs r2, r2, r3
        orrs r2, r2, r0
        ands r3, r3, r1
        mvns r1, r1
        b    1b
