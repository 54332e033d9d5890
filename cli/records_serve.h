#pragma once
// torvane-cli records serve: the line view of a record store over HTTP,
// read-only, until Ctrl-C.

#include <memory>
#include <string>

#include "records/record_store.h"

namespace torvane::cli {

// Serves the line view of `store` (opened read-only) on `listen` (HOST:PORT,
// :PORT or PORT for the loopback address) until the operator stops it: 0
// then. An address it cannot parse or listen on is refused with
// ERR_BAD_PARAMS before anything is served. A `file_store` that cannot be
// opened (no file there, a damaged one) is refused with ERR_FILEIO: a line
// view never creates a store. A server that cannot be reached is no error:
// the page says so until it answers, as it says of a file that goes away or
// is damaged while it serves.
int ServeLineView(std::unique_ptr<RecordStore> store, const std::string& listen, bool file_store);

}  // namespace torvane::cli
