// Forced into every firmware source of the host build. The program's main,
// printf and fputc take other names so that the host's own stay untouched;
// the native runtime calls them by these names.
#ifndef PLATFORM_HOST_NATIVE_PREFIX_H
#define PLATFORM_HOST_NATIVE_PREFIX_H

#define main vb_firmware_main
#define printf vb_firmware_printf
#define fputc vb_firmware_fputc

#endif
