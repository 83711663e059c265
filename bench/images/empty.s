@ Nothing but the exit (3 instructions): what a run costs before the first
@ instruction and after the last, to take off the others' figures.
        .include "common.inc"
        .text
        .global reset
        .type reset, %function
reset:  exit_run
        .size reset, . - reset
