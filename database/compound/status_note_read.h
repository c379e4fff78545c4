// What a record read together with the note of its status offers (the
// agreement records, database/compound/compound_record.h), for callers that
// meet it as a plain record. Threads: as the record.
#pragma once

#include <string>

#include "common/errors/result_codes.h"

namespace tav::db {

// A record read together with the note of its status: the description of
// the latest journal event of the row's number and status.
class IStatusNoteRead {
 public:
  virtual ~IStatusNoteRead() = default;
  // After SetData with the key: S_OK with the row (GetData) and its note
  // (empty without one), S_DB_RECORD_IS_ABSENT, a failure, or E_NOTIMPL
  // when this connection reads them apart (nothing was read then).
  virtual ResultCode ReadWithNote(std::string& note) = 0;
};

}  // namespace tav::db
