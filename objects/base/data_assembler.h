// CDataAssembler: joins the payloads of several data objects into one
// block, each part written as its code, the object's row count and the
// object's bytes. The parts' objects are not owned; the block is, and stays
// in the assembler until the next Assemble or its destruction.
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tav {

class CDataObject;

class CDataAssembler {
 public:
  CDataAssembler() = default;
  CDataAssembler(int32_t code, CDataObject* object);
  CDataAssembler(int32_t code1, CDataObject* object1, int32_t code2, CDataObject* object2);
  virtual ~CDataAssembler() = default;
  CDataAssembler(const CDataAssembler&) = delete;
  CDataAssembler& operator=(const CDataAssembler&) = delete;

  void AddPart(int32_t code, CDataObject* object);
  // Builds the block; answers the position just behind the last part.
  const uint8_t* Assemble();
  const uint8_t* GetBlock() const { return block_.get(); }
  int32_t GetBlockSize() const { return size_; }

 private:
  struct Part {
    int32_t code;
    CDataObject* object;
  };
  std::vector<Part> parts_;
  std::unique_ptr<uint8_t[]> block_;
  int32_t size_ = 0;
};

}  // namespace tav
