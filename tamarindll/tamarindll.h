#ifndef TAMARINDLL_H
#define TAMARINDLL_H
/*
 * Tamarindll: the PCI digital I/O card library.
 *
 * Finds every PCI DIO card (a PLX 9050 bridge, vendor 0x10B5, device 0x9050),
 * opens it through the card driver, and gives plain functions to write and
 * read back the card's 16-bit output word (offset 0 of address space 4) and
 * to read its 16-bit input word (offset 0 of address space 2).
 *
 * Card indices are signed 8-bit numbers counted from 0. For the word
 * functions: an index below 0 or equal to the card count, or the index of a
 * card that failed to open, does nothing and reads 0; an index above the
 * count shows "Card out of range-1 of available cards\n" and reads 0.
 *
 * Failures are shown as messages (message boxes of the host: see
 * Tamarin_SetMessageHandler) with fixed texts; nothing is returned to the
 * caller beyond the 0 results. The library has no locks: call it from one
 * thread.
 *
 * Besides the six functions of the card library, the host hooks below choose
 * where messages go and which driver backend is used; the simulated driver's
 * cards are reached through tamarindll/simulated_driver.h (C++).
 */

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAMARINDLL_BUILD)
#    define TAMARIN_API __declspec(dllexport)
#  else
#    define TAMARIN_API __declspec(dllimport)
#  endif
#else
#  define TAMARIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Closes the cards of an earlier search, then finds and opens every card.
 * Returns the number of cards found (0 = none). A card that is found but
 * cannot be opened (for example because another program holds it) still
 * counts; its index then does nothing. */
TAMARIN_API uint8_t Search_Tamarin(void);

/* Writes the output word of card `card`. */
TAMARIN_API void Write_Tamarin(int8_t card, uint16_t value);

/* Reads back the output word of card `card`; 0 on error. */
TAMARIN_API uint16_t DORead_Tamarin(int8_t card);

/* Reads the input word of card `card`; 0 on error. */
TAMARIN_API uint16_t Read_Tamarin(int8_t card);

/* Releases and closes every card; the count becomes 0. */
TAMARIN_API void End_Tamarin(void);

/* The library's version number: 10. */
TAMARIN_API uint8_t Version_Tamarin(void);

/* ---- Host hooks ---------------------------------------------------------- */

/* Receives every message the library shows, with its exact text (most end in
 * "\n"; " Error WD_Handle ! " and "Failed locking device - already in use !"
 * do not). Called on the caller's thread, inside the export that failed; the
 * text is valid only during the call. */
typedef void (*TamarinMessageHandler)(const char* text, void* context);

/* Installs `handler` with its `context`; NULL restores the default, which
 * writes each message as one line to stderr. */
TAMARIN_API void Tamarin_SetMessageHandler(TamarinMessageHandler handler, void* context);

/* Chooses the driver backend for the following searches (cards already open
 * keep theirs). `selection`:
 *   "device"        the card driver of this platform (the default)
 *   "sysfs[:ROOT]"  Linux: the kernel's PCI devices under ROOT
 *                   (default /sys/bus/pci/devices)
 *   "sim[:OPTIONS]" a new simulated driver with simulated cards; OPTIONS,
 *                   comma-separated: cards=N (0-8, default 1), io or mem (what
 *                   address spaces 2 and 4 are, default io), version=N
 *                   (default 1000; 430 or less is refused), locked=I (card I
 *                   is held by another program; repeatable), nodriver (the
 *                   driver device does not open)
 *   NULL            back to the TAMARIN_DRIVER environment variable (same
 *                   forms), read at the next search, else "device"
 * Returns 0, or -1 when `selection` is not understood or not available on this
 * platform (the selection is then unchanged). */
TAMARIN_API int Tamarin_SelectDriver(const char* selection);

/* The library's text buffer: the last failure text, including those that are
 * kept without being shown ("no cards found\n" after a search that found no
 * card). Valid until the next call into the library. */
TAMARIN_API const char* Tamarin_ErrorText(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMARINDLL_H */
