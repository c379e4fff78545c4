/*
 * Gathers code and object pairs, then copies them into one zeroed block in the order added, an
 * 8-byte header before each payload. Sizes are summed in a first pass and bytes copied in a
 * second, so the objects must not change during Assemble.
 */
#include "objects/base/data_assembler.h"

#include <cstring>

#include "objects/lists/data_object.h"

namespace tav {

CDataAssembler::CDataAssembler(int32_t code, CDataObject* object) { AddPart(code, object); }

CDataAssembler::CDataAssembler(int32_t code1, CDataObject* object1, int32_t code2, CDataObject* object2) {
  AddPart(code1, object1);
  AddPart(code2, object2);
}

void CDataAssembler::AddPart(int32_t code, CDataObject* object) { parts_.push_back(Part{code, object}); }

const uint8_t* CDataAssembler::Assemble() {
  block_.reset();
  size_ = 0;
  size_t size = 0;
  // Payloads of 12 and 0 bytes need 8 + 12 + 8 + 0 = 28.
  for (const Part& p : parts_)
    if (p.object) size += 8 + p.object->GetSize();
  block_.reset(new uint8_t[size ? size : 1]());
  size_ = static_cast<int32_t>(size);
  uint8_t* at = block_.get();
  for (const Part& p : parts_) {
    if (!p.object) continue;
    const int32_t count = p.object->GetCount();
    const uint32_t bytes = p.object->GetSize();
    std::memcpy(at, &p.code, 4);
    std::memcpy(at + 4, &count, 4);
    at += 8;
    if (bytes) std::memcpy(at, p.object->GetBuffer(), bytes);
    at += bytes;
  }
  return at;
}

}  // namespace tav
