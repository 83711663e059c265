# Board images: arm-none-eabi-gcc with picolibc. The CPU flags belong to each
# chip family and are set per target (cmake/firmware.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the board images")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the board images")

# No host system to link against; the compiler checks build a library only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# picolibc: its specs file gives the headers on compile and the library on
# link. These flags reach both lines once each; a second --specs on the link
# line breaks the link. -g puts the sources and lines in the ELF for gdb; the
# code is the same with or without it.
set(CMAKE_C_FLAGS_INIT "--specs=picolibc.specs -ffunction-sections -fdata-sections -g")
set(CMAKE_CXX_FLAGS_INIT "--specs=picolibc.specs -ffunction-sections -fdata-sections -g")
set(CMAKE_ASM_FLAGS_INIT "--specs=picolibc.specs -g")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
