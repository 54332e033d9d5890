#pragma once
// The compiler's check of printf-style arguments, matched to the printf that
// formats them. MinGW's C++ runtime formats through its own ISO C printf (the
// size and long long modifiers work), not the system's older one that GCC's
// plain "printf" check assumes on Windows targets.

#if defined(__MINGW32__)
#define TORVANE_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define TORVANE_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif
