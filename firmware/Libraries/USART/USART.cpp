// Console output on USART2. The C library formats, and every character it
// produces comes here; nothing is buffered and no debugger connection is
// used for output or exit.
#include "LIB_Config.h"
#include "USART.h"

// Waits until the previous character has left the line, then hands over
// the low byte of this one. Kept a call of its own, once per character.
extern "C" __attribute__((noinline)) int fputc(int ch, FILE* f)
{
    (void)f;
    while (USART_GetFlagStatus(USART2, USART_FLAG_TC) != SET) {
    }
    USART_SendData(USART2, static_cast<uint8_t>(ch));
    return ch;
}

extern "C" void _sys_exit(int x)
{
    (void)x;
}

#if defined(__PICOLIBC__)
// The standard output record is picolibc's own FILE, not a record with one
// handle field: its stdio writes through the put function of the stream
// that stdout points to, and this one passes each character to fputc. Set
// up statically, so printf needs no heap.
static int usart_put(char ch, FILE* f)
{
    fputc(static_cast<unsigned char>(ch), f);
    return 0;
}

FILE __stdout = FDEV_SETUP_STREAM(usart_put, nullptr, nullptr, _FDEV_SETUP_WRITE);
__attribute__((used)) FILE* const stdout = &__stdout;
#endif
