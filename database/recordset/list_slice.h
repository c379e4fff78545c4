// ListSlice: where a list read in slices stands between its slices (see
// IRecordset::SelectSlice). Plain data, owned by the reader of the list.
#pragma once

#include <string>

namespace tav::db {

struct ListSlice {
  bool started = false;  // a slice was read
  bool done = false;     // the last one was
  std::string last_key;  // key of the last row read, as text
};

}  // namespace tav::db
