// The family's device header, under the name the shared platform sources use.
#include "stm32f4xx.h"
