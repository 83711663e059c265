@ Work like a real firmware's: per round, the CRC-32 of a 4 KiB buffer (table
@ driven, table in SRAM), a copy of the buffer, and a loop of pseudo-random
@ branches (xorshift). Both ways through every branch run the same number of
@ instructions, so the count does not hang on the data:
@   start-up: CRC table 3 + 256 * 46, buffer fill 3 + 1024 * 6, 1 = 17927
@   a round:  CRC 3 + 4096 * 7 + 1, copy 3 + 1024 * 4, branches 2 + 4096 * 9,
@             2 + 2 = 69645
@   14358 rounds and the exit (3): 17927 + 14358 * 69645 + 3 = 999980840.
        .include "common.inc"

        .equ TABLE, 0x20000000            @ 256 words
        .equ BUF_A, 0x20000400            @ 4 KiB
        .equ BUF_B, 0x20001400            @ 4 KiB
        .equ ROUNDS, 14358

        .text
        .global reset
        .type reset, %function
reset:
        @ CRC-32 table, reflected polynomial, one bit at a time
        ldr   r5, =TABLE
        ldr   r4, =0xEDB88320
        movs  r0, #0
1:      mov   r2, r0
        movs  r1, #8
2:      lsrs  r2, r2, #1
        it    cs
        eorcs r2, r2, r4
        subs  r1, #1
        bne   2b
        str   r2, [r5, r0, lsl #2]
        adds  r0, #1
        cmp   r0, #256
        bne   1b

        @ buffer A: xorshift words
        ldr   r0, =BUF_A
        add   r1, r0, #4096
        ldr   r6, =0x12345678
1:      eor   r6, r6, r6, lsl #13
        eor   r6, r6, r6, lsr #17
        eor   r6, r6, r6, lsl #5
        str   r6, [r0], #4
        cmp   r0, r1
        bne   1b

        ldr   r12, =ROUNDS
round:
        @ CRC-32 of buffer A into r2
        ldr   r0, =BUF_A
        add   r1, r0, #4096
        mov   r2, #-1
1:      ldrb  r3, [r0], #1
        eors  r3, r3, r2
        uxtb  r3, r3
        ldr   r3, [r5, r3, lsl #2]
        eor   r2, r3, r2, lsr #8
        cmp   r0, r1
        bne   1b
        mvns  r2, r2

        @ copy A to B, a word at a time
        ldr   r0, =BUF_A
        ldr   r1, =BUF_B
        add   r4, r0, #4096
1:      ldr   r3, [r0], #4
        str   r3, [r1], #4
        cmp   r0, r4
        bne   1b

        @ branches on the low bit of a xorshift seeded by the CRC
        orr   r6, r2, #1
        mov   r7, #4096
1:      eor   r6, r6, r6, lsl #13
        eor   r6, r6, r6, lsr #17
        eor   r6, r6, r6, lsl #5
        tst   r6, #1
        beq   2f
        add   r8, r8, r6
        b     3f
2:      eor   r8, r8, r6
        nop
3:      subs  r7, #1
        bne   1b

        @ the next round's buffer differs
        ldr   r0, =BUF_A
        str   r8, [r0]
        subs  r12, r12, #1
        bne   round
        exit_run
        .size reset, . - reset
