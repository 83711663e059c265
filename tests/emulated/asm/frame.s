@ Exception entry and return must keep the interrupted code's registers,
@ flags and (with FP) s0-s15 and FPSCR. Main loads known values, spins
@ without touching flags, and reports what it holds after the handler ran.
@ Assembled twice: FP=0 (Thumb-1 only, for the M0 too) and FP=1.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .equ RESUME, 0x20000000          @ where the spin jumps to
        .text
        .global main
main:
        ldr  r6, =RESUME
        ldr  r7, =spin+1
        str  r7, [r6]
        sub  sp, #4                       @ SP = 4 mod 8: entry must realign
.if FP
        ldr  r0, =0x40000001
        vmov s0, r0
        ldr  r0, =0x40000002
        vmov s1, r0
        ldr  r0, =0x40000003
        vmov s2, r0
        ldr  r0, =0x40000004
        vmov s3, r0
        ldr  r0, =0x40000005
        vmov s4, r0
        ldr  r0, =0x40000006
        vmov s5, r0
        ldr  r0, =0x40000007
        vmov s6, r0
        ldr  r0, =0x40000008
        vmov s7, r0
        ldr  r0, =0x40000009
        vmov s8, r0
        ldr  r0, =0x4000000a
        vmov s9, r0
        ldr  r0, =0x4000000b
        vmov s10, r0
        ldr  r0, =0x4000000c
        vmov s11, r0
        ldr  r0, =0x4000000d
        vmov s12, r0
        ldr  r0, =0x4000000e
        vmov s13, r0
        ldr  r0, =0x4000000f
        vmov s14, r0
        ldr  r0, =0x40000010
        vmov s15, r0
        ldr  r0, =0xa0c00000              @ N C, round towards zero
        vmsr fpscr, r0
.endif
        ldr  r0, =0x10101010
        ldr  r1, =0x11111111
        ldr  r2, =0x12121212
        ldr  r3, =0x13131313
        ldr  r4, =0x14141414
        ldr  r5, =0x15151515
        ldr  r7, =0x18181818
        mov  r8, r7
        ldr  r7, =0x19191919
        mov  r9, r7
        ldr  r7, =0x1a1a1a1a
        mov  r10, r7
        ldr  r7, =0x1b1b1b1b
        mov  r11, r7
        ldr  r7, =0x1c1c1c1c
        mov  r12, r7
        ldr  r7, =0x1e1e1e1e
        mov  lr, r7
        ldr  r7, =0x80000000
        cmp  r7, #1                       @ C and V set, N and Z clear
spin:
        ldr  r7, [r6]
        bx   r7
done:
        mrs  r7, apsr
        str  r7, [r6, #4]
        str  r0, [r6, #8]
        str  r1, [r6, #12]
        str  r2, [r6, #16]
        str  r3, [r6, #20]
        str  r4, [r6, #24]
        str  r5, [r6, #28]
        mov  r7, r8
        str  r7, [r6, #32]
        mov  r7, r9
        str  r7, [r6, #36]
        mov  r7, r10
        str  r7, [r6, #40]
        mov  r7, r11
        str  r7, [r6, #44]
        mov  r7, r12
        str  r7, [r6, #48]
        mov  r7, lr
        str  r7, [r6, #52]
        mov  r7, sp
        str  r7, [r6, #56]
        ldr  r0, =PROBE
        movs r1, #4
copy:                                     @ RAM words 1..14 to probe 0x04..0x38
        ldr  r2, [r6, r1]
        str  r2, [r0, r1]
        adds r1, #4
        cmp  r1, #60
        bne  copy
.if FP
        ldr  r1, =PROBE + 0x100
        vstmia r1!, {s0-s15}
        vmrs r2, fpscr
        str  r2, [r1]
        mrs  r2, control
        str  r2, [r1, #4]
.endif
        str  r0, [r0, #0x7c]              @ finished
        b    .

        .global handler
handler:
        ldr  r1, =PROBE
        mrs  r0, ipsr
        str  r0, [r1, #0x40]
        mov  r0, lr
        str  r0, [r1, #0x44]
        mov  r0, sp
        ldr  r2, [r0, #24]                @ stacked return address
        str  r2, [r1, #0x48]
        ldr  r2, [r0, #28]                @ stacked xPSR
        str  r2, [r1, #0x4c]
        str  r0, [r1, #0x50]
        mrs  r2, control
        str  r2, [r1, #0x54]
        movs r2, #0
        str  r2, [r1, #0x60]              @ lower IRQ line 0
        ldr  r0, =RESUME
        ldr  r2, =done+1
        str  r2, [r0]
.if FP
        ldr  r0, =0xbf800000
        vmov s0, r0
        vmov s1, s0
        vmov s7, s0
        vmov s15, s0
        movs r0, #0
        vmsr fpscr, r0
.endif
        ldr  r0, =0xdead0000
        movs r2, #0
        movs r3, #0
        mov  r12, r3
        cmp  r3, #0                       @ Z and C set
        bx   lr
        .ltorg
