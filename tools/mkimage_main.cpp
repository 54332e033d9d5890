// torvane-mkimage: writes a deterministic sample firmware S-record file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/platform_def.h"
#include "image/sample_image.h"

namespace {

// Only prints. Callers choose the exit status: 0 after a help request, 2 after a command-line
// error.
void Usage() {
  std::fprintf(stderr,
               "usage: torvane-mkimage OUT.s3 [--size BYTES] [--seed N] [--record-bytes N] [--span BYTES]\n"
               "  --size          data bytes in the image (default 4 MB; 0x.. for hex)\n"
               "  --seed          pseudo-random seed (default 1)\n"
               "  --record-bytes  data bytes per S3 record (default 32)\n"
               "  --span          address range the regions spread over (default 16 MB)\n");
}

}  // namespace

int main(int argc, char** argv) {
  torvane::SampleImageOptions options;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument and advances i, so the loop skips it. A flag given as the
    // last argument exits with status 2. ParseNumber reads the value, which may be written as 0x
    // hex.
    auto value = [&]() -> std::uint32_t {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return torvane::ParseNumber(argv[++i]);
    };
    if (arg == "--size") {
      options.total_bytes = value();
    } else if (arg == "--seed") {
      options.seed = value();
    } else if (arg == "--record-bytes") {
      options.record_bytes = value();
    } else if (arg == "--span") {
      options.span = value();
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (out.empty() && arg[0] != '-') {
      out = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (out.empty()) {
    Usage();
    return 2;
  }
  const torvane::SampleImage image = torvane::MakeSampleImage(options);
  std::FILE* f = std::fopen(out.c_str(), "wb");
  // A failed open or a short write both report the error and exit with 1. The file is closed when
  // it was opened.
  if (f == nullptr || std::fwrite(image.srecords.data(), 1, image.srecords.size(), f) != image.srecords.size()) {
    std::fprintf(stderr, "torvane-mkimage: cannot write %s\n", out.c_str());
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);
  // Reports the requested total_bytes, not a count taken from the written records.
  std::printf("%s: %zu regions, %u data bytes\n", out.c_str(), image.regions.size(), options.total_bytes);
  return 0;
}
