// blank-template: the empty three-layer skeleton of a program for the
// STM32F401RE. After start-up it does nothing but loop.
#include "LIB_Config.h"

int main(void)
{
    system_init();

    while (1) {
    }
}
