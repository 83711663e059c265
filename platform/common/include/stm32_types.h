// The kit's small shared types.
#ifndef PLATFORM_STM32_TYPES_H
#define PLATFORM_STM32_TYPES_H

typedef enum { DISABLE = 0, ENABLE = !DISABLE } FunctionalState;
typedef enum { RESET = 0, SET = !RESET } FlagStatus, ITStatus;
typedef enum { ERROR = 0, SUCCESS = !ERROR } ErrorStatus;

#endif
