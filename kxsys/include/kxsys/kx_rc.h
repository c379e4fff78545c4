// IRc: the reference-counting root of the library's objects. Slot 0 the
// destructor, slot 1 AddRef, slot 2 Release (the object deletes itself when
// the count reaches 0). The creator holds the first reference. AddRef and
// Release are safe on any thread. A C++ interface: C callers see only the
// opaque object types built on it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace kxsys {

class IRc {
 public:
  virtual ~IRc() = default;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
};

}  // namespace kxsys
#endif
