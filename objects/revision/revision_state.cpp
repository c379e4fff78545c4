#include "objects/revision/revision_state.h"

#include <algorithm>

namespace tav {

CRevisionState& CRevisionState::Instance() {
  static CRevisionState state;
  return state;
}

tavdata::CCurrentRevisionStruct CRevisionState::GetCurrent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

void CRevisionState::Load(const tavdata::CCurrentRevisionStruct& current) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = current;
  ended_ = {};
}

void CRevisionState::SetRevision(int32_t revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_.revision = revision;
}

void CRevisionState::SetLifenum(int32_t lifenum) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new life numbers its revisions from the start again: the highest
  // revision seen in the old one must not hide them.
  if (lifenum != current_.lifenum) {
    // The oldest unchecked life stays the one to finish first.
    if (!ended_.ended) ended_ = {true, current_.lifenum, current_.revision};
    own_.clear();
    current_.revision = 0;
  }
  current_.lifenum = lifenum;
}

CRevisionState::EndedLife CRevisionState::TakeEndedLife() {
  std::lock_guard<std::mutex> lock(mutex_);
  const EndedLife ended = ended_;
  ended_ = {};
  return ended;
}

void CRevisionState::RecordOwnChange(int32_t signal, int32_t revision) {
  std::lock_guard<std::mutex> lock(mutex_);
  own_.emplace(signal, revision);
}

CRevisionState::Taken CRevisionState::TakeOwnChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  Taken taken;
  for (const auto& [signal, revision] : own_) {
    taken.revisions.push_back(revision);
    taken.highest = std::max(taken.highest, revision);
  }
  own_.clear();
  return taken;
}

}  // namespace tav
