# Firmware programs, built as board images (arm preset, cross-compiling) or
# as shared objects the virtual board loads (host preset).
#
#   vb_add_platform(CHIP STM32F302x8 FAMILY stm32f30x BOARD stm32f302r8
#                   LINKER_SCRIPT <file> SOURCES ...)
#     once per chip, in platform/: the OBJECT library vb_platform_<CHIP> with
#     the family's kit calls, system file and start-up code.
#
#   vb_add_program(NAME level-probe FAMILY stm32f30x CHIP STM32F302x8
#                  SOURCES ... INCLUDE_DIRS ... PRINTF float|integer)
#     arm:  <VB_IMAGE_DIR>/NAME.elf, .bin, .hex and .map, and a size line;
#           flash-NAME writes it to the board (scripts/flash)
#     host: <VB_IMAGE_DIR>/NAME.so
#     PRINTF integer links picolibc's integer-only printf; float (the
#     default) links the one with floating point.
#
#   vb_add_firmware(NAME hello BOARD stm32f401re [DIR <folder>]
#                   [LIBRARIES delay USART ...] [PRINTF float|integer])
#     a program from its folder (firmware/NAME by default): every .c and
#     .cpp below DIR/SRC, the include directories firmware/Common, SRC/User
#     and SRC/LIB_Config (or SRC itself where there is no LIB_Config/), and
#     each library module of firmware/Libraries named; the board gives the
#     chip and family.
#
#   vb_firmware_options(<target> <family>)
#     the compile options of firmware and platform code, for other targets
#     that build firmware sources for the host (unit tests).

set(VB_PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform)
cmake_path(NORMAL_PATH VB_PLATFORM_DIR)
set(VB_FLASH_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/flash)
cmake_path(NORMAL_PATH VB_FLASH_SCRIPT)
set(VB_FIRMWARE_DIR ${CMAKE_CURRENT_LIST_DIR}/../firmware)
cmake_path(NORMAL_PATH VB_FIRMWARE_DIR)
# The native ABI is the virtual board's: the host start-up and runtime include it from there.
set(VB_NATIVE_ABI_DIR ${CMAKE_CURRENT_LIST_DIR}/../vboard/include)
cmake_path(NORMAL_PATH VB_NATIVE_ABI_DIR)

# CPU of each family on the board
set(VB_CPU_FLAGS_stm32f30x -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
set(VB_CPU_FLAGS_stm32f4xx -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
set(VB_CPU_FLAGS_stm32f0xx -mcpu=cortex-m0 -mthumb -mfloat-abi=soft)

# Host pieces: the runtime that implements the coverage hook, the bus calls
# and printf is built once, without the hook and without the prefix header.
if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET vb_native_runtime)
  add_library(vb_native_runtime OBJECT ${VB_PLATFORM_DIR}/host/native_runtime.cpp)
  set_target_properties(vb_native_runtime PROPERTIES POSITION_INDEPENDENT_CODE ON
                                                     CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
                                                     CXX_VISIBILITY_PRESET hidden)
  target_include_directories(vb_native_runtime PRIVATE ${VB_NATIVE_ABI_DIR})
  target_compile_options(vb_native_runtime PRIVATE -Wall -Wextra $<$<BOOL:${VB_WARNINGS_AS_ERRORS}>:-Werror>
                                                   -fno-exceptions -fno-rtti -U_FORTIFY_SOURCE)
endif()

function(vb_firmware_options target family)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
                                             C_STANDARD 11 C_STANDARD_REQUIRED ON)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra $<$<BOOL:${VB_WARNINGS_AS_ERRORS}>:-Werror>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  if(CMAKE_CROSSCOMPILING)
    if(NOT DEFINED VB_CPU_FLAGS_${family})
      message(FATAL_ERROR "no CPU flags for family '${family}'")
    endif()
    target_compile_options(${target} PRIVATE ${VB_CPU_FLAGS_${family}})
    # Link-time optimisation: about a tenth off an image with printf
    set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    # The program's main, printf and fputc take other names (native_prefix.h);
    # every basic block calls the time hook; each image keeps its own statics.
    target_compile_definitions(${target} PRIVATE VB_NATIVE)
    target_compile_options(${target} PRIVATE
      -include ${VB_PLATFORM_DIR}/host/native_prefix.h
      -fsanitize-coverage=trace-pc -fno-gnu-unique -fvisibility=hidden -fvisibility-inlines-hidden
      -U_FORTIFY_SOURCE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()

function(vb_add_platform)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "CHIP;FAMILY;BOARD;LINKER_SCRIPT;CHIP_DIR" "SOURCES;INCLUDE_DIRS")
  set(target vb_platform_${ARG_CHIP})
  set(sources ${ARG_SOURCES})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND sources ${VB_PLATFORM_DIR}/cortex_m/startup_arm.c)
  else()
    list(APPEND sources ${VB_PLATFORM_DIR}/host/startup_native.cpp)
  endif()
  add_library(${target} OBJECT ${sources})
  vb_firmware_options(${target} ${ARG_FAMILY})
  target_include_directories(${target} PUBLIC
    ${ARG_INCLUDE_DIRS} ${ARG_CHIP_DIR}
    ${VB_PLATFORM_DIR}/core ${VB_PLATFORM_DIR}/cortex_m/include ${VB_PLATFORM_DIR}/common/include)
  target_include_directories(${target} PRIVATE ${VB_PLATFORM_DIR}/host ${VB_NATIVE_ABI_DIR})
  target_compile_definitions(${target} PUBLIC ${ARG_CHIP} USE_STDPERIPH_DRIVER)
  target_compile_definitions(${target} PRIVATE VB_BOARD_NAME="${ARG_BOARD}")
  set_target_properties(${target} PROPERTIES VB_FAMILY ${ARG_FAMILY} VB_LINKER_SCRIPT "${ARG_LINKER_SCRIPT}"
                                             VB_BOARD ${ARG_BOARD})
  set_property(GLOBAL PROPERTY VB_BOARD_CHIP_${ARG_BOARD} ${ARG_CHIP})
  set_property(GLOBAL PROPERTY VB_BOARD_FAMILY_${ARG_BOARD} ${ARG_FAMILY})
endfunction()

function(vb_add_program)
  # IMAGE_SUBDIR and DEFINES make a variant of a program for tests: the same
  # image name in a folder of its own, built with extra definitions.
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;FAMILY;CHIP;PRINTF;IMAGE_NAME;IMAGE_SUBDIR" "SOURCES;INCLUDE_DIRS;DEFINES")
  if(NOT ARG_IMAGE_NAME)
    set(ARG_IMAGE_NAME ${ARG_NAME})
  endif()
  set(image_dir ${VB_IMAGE_DIR})
  if(ARG_IMAGE_SUBDIR)
    set(image_dir ${VB_IMAGE_DIR}/${ARG_IMAGE_SUBDIR})
  endif()
  if(NOT ARG_PRINTF)
    set(ARG_PRINTF float)
  endif()
  if(NOT ARG_PRINTF MATCHES "^(float|integer)$")
    message(FATAL_ERROR "${ARG_NAME}: PRINTF is float or integer, not '${ARG_PRINTF}'")
  endif()
  set(platform vb_platform_${ARG_CHIP})
  if(NOT TARGET ${platform})
    message(FATAL_ERROR "${ARG_NAME}: no platform for chip ${ARG_CHIP}")
  endif()

  if(CMAKE_CROSSCOMPILING)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    get_target_property(script ${platform} VB_LINKER_SCRIPT)
    set(image ${image_dir}/${ARG_IMAGE_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES
      OUTPUT_NAME ${ARG_IMAGE_NAME} SUFFIX .elf RUNTIME_OUTPUT_DIRECTORY ${image_dir}
      LINK_DEPENDS "${script};${VB_PLATFORM_DIR}/cortex_m/sections.ld")
    # The chip's script gives the memory and INCLUDEs the shared sections
    target_link_options(${ARG_NAME} PRIVATE ${VB_CPU_FLAGS_${ARG_FAMILY}} -T${script} -L${VB_PLATFORM_DIR}/cortex_m
                                            -Wl,-Map=${image}.map -Wl,--cref)
    if(ARG_PRINTF STREQUAL "integer")
      # picolibc.specs picks the printf variant from this define on the link line
      target_link_options(${ARG_NAME} PRIVATE -DPICOLIBC_INTEGER_PRINTF_SCANF)
    endif()
    add_custom_command(TARGET ${ARG_NAME} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${ARG_NAME}> ${image}.bin
      COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:${ARG_NAME}> ${image}.hex
      COMMAND ${CMAKE_SIZE} -B $<TARGET_FILE:${ARG_NAME}>
      BYPRODUCTS ${image}.bin ${image}.hex ${image}.map
      VERBATIM)
    get_target_property(board ${platform} VB_BOARD)
    add_custom_target(flash-${ARG_NAME}
      COMMAND ${VB_FLASH_SCRIPT} $<TARGET_FILE:${ARG_NAME}> ${board}
      DEPENDS ${ARG_NAME} USES_TERMINAL VERBATIM)
  else()
    add_library(${ARG_NAME} MODULE ${ARG_SOURCES})
    set_target_properties(${ARG_NAME} PROPERTIES
      PREFIX "" OUTPUT_NAME ${ARG_IMAGE_NAME} SUFFIX .so LIBRARY_OUTPUT_DIRECTORY ${image_dir})
    target_link_libraries(${ARG_NAME} PRIVATE vb_native_runtime)
    # Everything resolves inside the image or against libc
    target_link_options(${ARG_NAME} PRIVATE -Wl,-z,defs -Wl,--as-needed)
  endif()

  vb_firmware_options(${ARG_NAME} ${ARG_FAMILY})
  target_link_libraries(${ARG_NAME} PRIVATE ${platform})
  target_include_directories(${ARG_NAME} PRIVATE ${ARG_INCLUDE_DIRS})
  if(ARG_PRINTF STREQUAL "integer")
    target_compile_definitions(${ARG_NAME} PRIVATE PICOLIBC_INTEGER_PRINTF_SCANF)
  endif()
  if(ARG_DEFINES)
    target_compile_definitions(${ARG_NAME} PRIVATE ${ARG_DEFINES})
  endif()
endfunction()

function(vb_add_firmware)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;BOARD;DIR;PRINTF" "LIBRARIES")
  if(NOT ARG_NAME OR NOT ARG_BOARD)
    message(FATAL_ERROR "vb_add_firmware: NAME and BOARD are needed")
  endif()
  get_property(chip GLOBAL PROPERTY VB_BOARD_CHIP_${ARG_BOARD})
  get_property(family GLOBAL PROPERTY VB_BOARD_FAMILY_${ARG_BOARD})
  if(NOT chip)
    message(FATAL_ERROR "${ARG_NAME}: no platform for board '${ARG_BOARD}'")
  endif()
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_NAME})
  endif()
  set(src ${ARG_DIR}/SRC)
  if(NOT IS_DIRECTORY ${src})
    message(FATAL_ERROR "${ARG_NAME}: no source folder ${src}")
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src}/*.cpp ${src}/*.c)
  set(dirs ${VB_FIRMWARE_DIR}/Common)
  foreach(dir IN ITEMS User LIB_Config)
    if(IS_DIRECTORY ${src}/${dir})
      list(APPEND dirs ${src}/${dir})
    endif()
  endforeach()
  if(NOT IS_DIRECTORY ${src}/LIB_Config)
    list(APPEND dirs ${src})
  endif()
  foreach(lib IN LISTS ARG_LIBRARIES)
    if(NOT EXISTS ${VB_FIRMWARE_DIR}/Libraries/${lib}/${lib}.cpp)
      message(FATAL_ERROR "${ARG_NAME}: no library module ${lib} in firmware/Libraries")
    endif()
    list(APPEND sources ${VB_FIRMWARE_DIR}/Libraries/${lib}/${lib}.cpp)
    list(APPEND dirs ${VB_FIRMWARE_DIR}/Libraries/${lib})
  endforeach()

  set(printf)
  if(ARG_PRINTF)
    set(printf PRINTF ${ARG_PRINTF})
  endif()
  vb_add_program(NAME ${ARG_NAME} FAMILY ${family} CHIP ${chip} ${printf}
                 SOURCES ${sources} INCLUDE_DIRS ${dirs})
endfunction()
