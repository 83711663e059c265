@ One fault per entry point; the reset vector picks one.
        .syntax unified
        .thumb
        .text
        .global main
main:
        b    .

        .global undefined
undefined:
        movs r0, #1
        movs r1, #2
        udf  #7

        .global unmapped_read
unmapped_read:
        ldr  r1, =0x30000000
        movs r0, #1
        adds r0, #2
        ldr  r2, [r1, #4]

        .global flash_write
flash_write:
        ldr  r1, =0x08000000
        str  r0, [r1]

        .global no_model
no_model:
        ldr  r1, =0x40013800
        movs r0, #0
        ldr  r0, [r1, #4]

        .global bad_jump
bad_jump:
        ldr  r1, =0x30000001
        bx   r1

        .global breakpoint
breakpoint:
        movs r0, #0
        bkpt #1

        .global stack_below_ram
stack_below_ram:
        ldr  r0, =0x20000008
        mov  sp, r0
        push {r1-r5}

        .global fpu_off
fpu_off:                                  @ with CPACR left closed
        vmov s0, r0
        vadd.f32 s1, s0, s0
        b    .

        .global low_stack
low_stack:                                @ an interrupt with SP at the bottom of RAM
        ldr  r0, =0x20000010
        mov  sp, r0
        b    .

        .global unaligned_exclusive
unaligned_exclusive:                      @ LDREX needs a word-aligned address
        ldr  r1, =0x20000001
        ldrex r2, [r1]

        .global even_branch
even_branch:                              @ bit 0 clear: the core leaves Thumb state
        ldr  r1, =even_target
        bx   r1
even_target:
        b    .
        .ltorg
