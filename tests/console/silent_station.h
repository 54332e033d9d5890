#pragma once
// A station for the console's QtTest programs whose handsets never answer:
// a program directory with the sample definition files, an image, and a
// ports.map that puts COM5 and COM6 (slots 1 and 2 at the default start
// port) on silent pseudo-terminals, so a job there waits for its ping answer
// until stopped, and COM1, the station serial line, on one whose far end the
// test answers as the jig and the supply.

#include <QString>

#include <filesystem>
#include <string>

#include "image/sample_image.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace torvane::test {

struct SilentStation {
  SilentStation() {
    dir.CopyProgramFiles(TORVANE_TEST_DATA_DIR);
    SampleImageOptions options;
    options.total_bytes = 64u << 10;
    image = QString::fromStdString(dir.Write("image.s3", MakeSampleImage(options).srecords));
    dir.WritePortMap({{1, line.slave_path()}, {5, com5.slave_path()}, {6, com6.slave_path()}});
  }
  TempDir dir;
  PtyPair com5, com6;
  PtyPair line;  // the station serial line
  QString image;
};

}  // namespace torvane::test
