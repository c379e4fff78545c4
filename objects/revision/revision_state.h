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
  // revision goes back to 0, so the new life's changes are seen.
  void SetLifenum(int32_t lifenum);
  // Enters signal -> revision unless the signal has an entry already.
  void RecordOwnChange(int32_t signal, int32_t revision);
  // Empties the own-change map.
  Taken TakeOwnChanges();

 private:
  std::mutex mutex_;
  std::map<int32_t, int32_t> own_;
  tavdata::CCurrentRevisionStruct current_{};
};

}  // namespace tav
