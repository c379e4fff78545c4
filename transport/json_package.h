// The JSON form of an operator package: one compact JSON text followed by
// one NUL byte, the NUL counted in the package's size. The root object
// holds "packageHeader" {"pkg_id"}, "dataHeader" {"cookie", "rc",
// "subtype", "type" as the message's dictionary name} and, when the
// package carries a payload, "data" (the payload's JSON form). The header
// objects write their keys in ascending order; the root keeps the order in
// which its keys were set.
//
// Without headers the text is the payload's JSON value alone (the REST
// replies' bodies). A package is made and filled on one thread and then
// only read; it needs no lock. The text is made once, on the first Data or
// Size, and later changes do not alter it.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "transport/package.h"

namespace trs {

class JSONPackage final : public Package {
 public:
  JSONPackage(uint32_t pkg_id, bool with_headers);

  void SetDataHeader(const DataHeader& header) override;
  // With headers, the data-header fields throw Poco::NullPointerException
  // before SetDataHeader; without headers the six writers do nothing.
  void WriteCookie(uint32_t value) override;
  // The code's dictionary name, "" for a code without one.
  void WriteType(uint32_t value) override;
  void WriteSubtype(uint16_t value) override;
  void WriteRc(ResultCode value) override;
  void WritePkgId(uint32_t value) override;
  void WriteDataSize(uint32_t value) override;
  void WriteData(const IData* payload) override;
  const uint8_t* Data() const override;
  uint32_t Size() const override;

  // The root as compact JSON without the NUL: an array root as the array,
  // an object root as the object, nothing for an empty root;
  // Poco::BadCastException for any other root.
  void Stringify(std::ostream& out) const;

 private:
  void SetHeaderField(const std::string& key, const Poco::Dynamic::Var& value);
  void Serialise() const;

  bool with_headers_;
  Poco::Dynamic::Var root_;
  Poco::JSON::Object::Ptr package_header_;
  Poco::JSON::Object::Ptr data_header_;
  mutable std::string text_;
  mutable bool serialised_ = false;
};

// A JSON package with headers whose payload is rows held for the
// connection's thread, which makes the package's text (Prepare) before it
// writes it: the text a JSONPackage makes for the same header and payload,
// the rows' JSON written directly where they write it. Until then Size is
// the rows' size. The rows' reference is the package's; they are freed once
// the text is made.
class JSONRowsPackage final : public Package {
 public:
  JSONRowsPackage(uint32_t pkg_id, const DataHeader& header, IData* rows);
  ~JSONRowsPackage() override;
  JSONRowsPackage(const JSONRowsPackage&) = delete;
  JSONRowsPackage& operator=(const JSONRowsPackage&) = delete;

  void WriteData(const IData*) override {}
  bool Prepared() const override { return rows_ == nullptr; }
  void Prepare() override;
  const uint8_t* Data() const override { return reinterpret_cast<const uint8_t*>(text_.data()); }
  uint32_t Size() const override;

 private:
  uint32_t pkg_id_;
  IData* rows_;
  uint32_t rows_size_;
  std::string text_;
};

}  // namespace trs
