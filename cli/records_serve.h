#pragma once
// torvane-cli records serve: the line view of a record store over HTTP,
// read-only, until Ctrl-C.

#include <memory>
#include <string>

#include "records/record_store.h"

namespace torvane::cli {

// Serves the line view of `store` on `listen` (HOST:PORT, :PORT or PORT for
// the loopback address) until the operator stops it: 0 then. An address it
// cannot parse or listen on is refused with ERR_BAD_PARAMS before anything
// is served. A store that cannot be reached is no error: the page says so
// until it answers.
int ServeLineView(std::unique_ptr<RecordStore> store, const std::string& listen);

}  // namespace torvane::cli
