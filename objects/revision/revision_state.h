// What this process knows of the revision log: the cached current values
// of the revision sequence (revision, its maximum, life number) and the
// changes this process registered itself since the last revision check.
// CRevisionState is the one process-wide object; every operation takes
// its mutex for its own length (never across a database call), so it may
// be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "common/records/records.h"

namespace tav {

class CRevisionState {
 public:
  struct Taken {
    std::vector<int32_t> revisions;  // in ascending order of signal
    int32_t highest = 0;             // 0 when nothing was taken
  };

  static CRevisionState& Instance();

  tavdata::CCurrentRevisionStruct GetCurrent();
  void Load(const tavdata::CCurrentRevisionStruct& current);
  void SetRevision(int32_t revision);
  // A life number other than the cached one starts a new life: the cached
  // revision goes back to 0, so the new life's changes are seen; the life
  // that ended is kept with its cached revision for the next check (the
  // changes others made at its end are still to be seen), and the own
  // changes recorded in it are dropped (their revisions belong to it).
  void SetLifenum(int32_t lifenum);
  // The life that ended since the last call (lifenum, revision), if any.
  struct EndedLife {
    bool ended = false;
    int32_t lifenum = 0;
    int32_t revision = 0;
  };
  EndedLife TakeEndedLife();
  // Enters signal -> revision unless the signal has an entry already.
  void RecordOwnChange(int32_t signal, int32_t revision);
  // Empties the own-change map.
  Taken TakeOwnChanges();

 private:
  std::mutex mutex_;
  std::map<int32_t, int32_t> own_;
  tavdata::CCurrentRevisionStruct current_{};
  EndedLife ended_;
};

}  // namespace tav
