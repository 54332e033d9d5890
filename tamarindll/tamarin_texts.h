/*
 * The exact texts the library shows through the message handler or keeps in its text buffer; hosts
 * receive them byte for byte, so any edit changes what they see. kTextWdHandle and kTextLocked
 * carry no trailing newline.
 */
#pragma once
// The library's failure texts, as the operator sees them.

namespace tamarin {

inline constexpr char kTextOpenFailed[] = "Failed opening WinDriver device\n";
inline constexpr char kTextBadVersion[] = "Incorrect WinDriver version\n";
inline constexpr char kTextWdHandle[] = " Error WD_Handle ! ";
// Kept in the text buffer after a search that found no card, without being shown.
inline constexpr char kTextNoCards[] = "no cards found\n";
inline constexpr char kTextNoPciCard[] = "Could not find PCI card\n";
inline constexpr char kTextCardOutOfRange[] = "Card out of range of available cards\n";
inline constexpr char kTextLocked[] = "Failed locking device - already in use !";
inline constexpr char kTextMissingItems[] = "Card does not have all items expected for Tamarin\n";
inline constexpr char kTextIndexOutOfRange[] = "Card out of range-1 of available cards\n";

}  // namespace tamarin
