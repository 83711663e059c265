// Console output on USART2: the C library's per-character hook, polled, one
// byte at a time, no buffer and no interrupt.
#ifndef USART_H
#define USART_H

#include <stdio.h>

extern "C" int fputc(int ch, FILE* f);
extern "C" void _sys_exit(int x);

#endif
