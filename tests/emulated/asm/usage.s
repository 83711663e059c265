@ UsageFaults on the Cortex-M4, one per entry point. Each entry first sets
@ CCR and SHCSR to the words the test puts in the probe at 0x100 and 0x104,
@ then tries the instruction on an address 2 mod 4; one that does not fault
@ writes 1 to the probe at 0x00. The handler (UsageFault and HardFault)
@ reports IPSR, CFSR, HFSR and the stacked PC at 0x10..0x1c.
        .syntax unified
        .thumb
        .equ PROBE, 0x40000000
        .text
        .global main
main:
        b    .

        .global setup
setup:
        ldr  r4, =PROBE
        ldr  r0, [r4, #0x100]
        ldr  r1, =0xE000ED14              @ CCR
        str  r0, [r1]
        ldr  r0, [r4, #0x104]
        str  r0, [r1, #0x10]              @ SHCSR
        ldr  r1, =0x20000002
        movs r0, #0
        movs r7, #1
        bx   lr

        .global ldrd_odd
ldrd_odd:
        bl   setup
        ldrd r2, r3, [r1]
        b    done

        .global strd_odd
strd_odd:
        bl   setup
        strd r2, r3, [r1, #8]
        b    done

        .global ldm_odd
ldm_odd:
        bl   setup
        ldm  r1, {r2, r3}
        b    done

        .global stm_odd
stm_odd:
        bl   setup
        stmia r1!, {r2, r3}
        b    done

        .global ldr_odd
ldr_odd:
        bl   setup
        ldr  r2, [r1]
        b    done

        .global sdiv_zero
sdiv_zero:
        bl   setup
        sdiv r2, r1, r0
        b    done

        .global udiv_zero
udiv_zero:
        bl   setup
        udiv r2, r1, r0
        b    done

        .global skipped_in_it
skipped_in_it:                            @ the condition fails: no access, no fault
        bl   setup
        cmp  r0, r0
        it   ne
        ldrdne r2, r3, [r1]
        b    done

        .global taken_in_it
taken_in_it:                              @ the condition passes: it faults
        bl   setup
        cmp  r0, r0
        it   eq
        ldrdeq r2, r3, [r1]
        b    done

        .global ldrex_odd
ldrex_odd:
        bl   setup
        ldrex r2, [r1]
        b    done

        .global even_branch
even_branch:
        bl   setup
        ldr  r2, =even_target
        bx   r2
even_target:
        b    done

        .global ldrd_masked
ldrd_masked:                              @ PRIMASK: a UsageFault cannot pre-empt
        bl   setup
        cpsid i
        ldrd r2, r3, [r1]
        b    done

        .global ldrd_faultmask
ldrd_faultmask:                           @ FAULTMASK: not even HardFault can
        bl   setup
        cpsid f
        ldrd r2, r3, [r1]
        b    done

        .global ldrd_sp_4
ldrd_sp_4:                                @ SP 4 mod 8 at the fault
        bl   setup
        sub  sp, #4
        ldrd r2, r3, [r1]
        b    done

        .global undefined
undefined:
        bl   setup
        udf  #3

done:
        str  r7, [r4]
        b    .

        .global handler
handler:
        ldr  r4, =PROBE
        mrs  r0, ipsr
        str  r0, [r4, #0x10]
        ldr  r1, =0xE000ED28
        ldr  r0, [r1]                     @ CFSR
        str  r0, [r4, #0x14]
        ldr  r0, [r1, #4]                 @ HFSR
        str  r0, [r4, #0x18]
        ldr  r0, [sp, #24]                @ stacked PC
        str  r0, [r4, #0x1c]
        mov  r0, sp                       @ the frame
        str  r0, [r4, #0x20]
        ldr  r0, [sp, #28]                @ stacked xPSR
        str  r0, [r4, #0x24]
        b    .
        .ltorg
