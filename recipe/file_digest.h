#pragma once
// SHA-256 of files and bytes, as lower-case hex: the identity of an image,
// a definition file or a loader in recipes and job records.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// A file's digest, read in blocks: a 64 MB image costs one block of memory,
// not a copy of the image. Fills `*size` with the bytes read; "" and the
// reason in `*error` when the file cannot be read.
std::string Sha256OfFile(const std::string& path, std::uint64_t* size, std::string* error);

std::string Sha256OfBytes(std::string_view bytes);

// "ab12cd34..": the first digits of a digest for a message.
std::string ShortDigest(const std::string& hex);

}  // namespace torvane
