// CAccessorHolder: an accessor that a database made (a record, a
// recordset, a record output) held for one scope and released on every way
// out of it; a null one is held as null. Owned by the scope that made it;
// the thread of that scope.
#pragma once

namespace tav::db {

template <class I>
class CAccessorHolder {
 public:
  explicit CAccessorHolder(I* accessor) : accessor_(accessor) {}
  ~CAccessorHolder() {
    if (accessor_) accessor_->Release();
  }
  CAccessorHolder(const CAccessorHolder&) = delete;
  CAccessorHolder& operator=(const CAccessorHolder&) = delete;
  I* get() const { return accessor_; }
  I* operator->() const { return accessor_; }

 private:
  I* accessor_;
};

}  // namespace tav::db
