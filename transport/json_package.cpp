/*
 * Builds a package's JSON text from a tree of Poco objects, or for rows from that tree's headers
 * plus text the rows write themselves. JSONPackage collects fields in root_, and its first Data or
 * Size call turns them into text_, which then stays fixed. JSONRowsPackage keeps only the header
 * and the rows until Prepare, which borrows a JSONPackage for the headers, splices the rows in and
 * releases them.
 */
#include "transport/json_package.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

#include "transport/message_type_dictionary.h"

namespace trs {

JSONPackage::JSONPackage(uint32_t pkg_id, bool with_headers) : with_headers_(with_headers) {
  if (!with_headers_) return;
  // The root must keep insertion order because Prepare relies on "data" coming last. The root
  // shares the header objects by pointer, so fields set on them later still reach the text.
  Poco::JSON::Object::Ptr root = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  package_header_ = new Poco::JSON::Object();
  root->set("packageHeader", package_header_);
  root_ = root;
  WritePkgId(pkg_id);
}

void JSONPackage::SetDataHeader(const DataHeader& header) {
  Package::SetDataHeader(header);
  if (with_headers_) {
    data_header_ = new Poco::JSON::Object();
    Poco::JSON::Object::Ptr(root_.extract<Poco::JSON::Object::Ptr>())->set("dataHeader", data_header_);
  }
  WriteCookie(header.cookie);
  WriteType(header.type);
  WriteSubtype(header.subtype);
  WriteRc(header.rc);
}

void JSONPackage::SetHeaderField(const std::string& key, const Poco::Dynamic::Var& value) {
  if (!with_headers_) return;
  if (data_header_.isNull()) throw Poco::NullPointerException("dataHeader");
  data_header_->set(key, value);
}

void JSONPackage::WriteCookie(uint32_t value) { SetHeaderField("cookie", value); }
void JSONPackage::WriteType(uint32_t value) {
  if (with_headers_) SetHeaderField("type", GetMessageTypeName(value));
}
void JSONPackage::WriteSubtype(uint16_t value) { SetHeaderField("subtype", value); }
void JSONPackage::WriteRc(ResultCode value) { SetHeaderField("rc", value); }
void JSONPackage::WritePkgId(uint32_t value) {
  if (with_headers_) package_header_->set("pkg_id", value);
}
void JSONPackage::WriteDataSize(uint32_t value) {
  if (with_headers_) package_header_->set("data_size", value);
}

void JSONPackage::WriteData(const IData* payload) {
  if (payload == nullptr) return;
  if (with_headers_) {
    Poco::JSON::Object::Ptr(root_.extract<Poco::JSON::Object::Ptr>())->set("data", payload->ToJson());
  } else {
    root_ = payload->ToJson();
  }
}

void JSONPackage::Stringify(std::ostream& out) const {
  if (root_.isEmpty()) return;
  if (root_.type() == typeid(Poco::JSON::Array::Ptr)) {
    root_.extract<Poco::JSON::Array::Ptr>()->stringify(out);
  } else {
    root_.extract<Poco::JSON::Object::Ptr>()->stringify(out);
  }
}

void JSONPackage::Serialise() const {
  if (serialised_) return;
  std::ostringstream out;
  Stringify(out);
  // Written even for an empty root, whose text is then a single NUL of size 1.
  out << '\0';
  text_ = out.str();
  serialised_ = true;
}

const uint8_t* JSONPackage::Data() const {
  Serialise();
  return reinterpret_cast<const uint8_t*>(text_.data());
}

uint32_t JSONPackage::Size() const {
  Serialise();
  return static_cast<uint32_t>(text_.size());
}

JSONRowsPackage::JSONRowsPackage(uint32_t pkg_id, const DataHeader& header, IData* rows)
    : pkg_id_(pkg_id), rows_(rows), rows_size_(rows ? rows->GetSize() : 0) {
  Package::SetDataHeader(header);
}

JSONRowsPackage::~JSONRowsPackage() {
  if (rows_) rows_->Release();
}

// The figure changes at Prepare, from the rows' size to the length of the text with its NUL.
uint32_t JSONRowsPackage::Size() const { return rows_ ? rows_size_ : static_cast<uint32_t>(text_.size()); }

void JSONRowsPackage::Prepare() {
  if (rows_ == nullptr) return;
  JSONPackage package(pkg_id_, true);
  package.SetDataHeader(*GetDataHeader());
  std::string text;
  {
    // Stringify is used here, not Data, because Data would freeze the package's text and the
    // fallback's WriteData below would have no effect.
    std::ostringstream head;
    package.Stringify(head);
    text = head.str();
  }
  // The root keeps the order its members were set in: "data" comes last,
  // before the root's closing brace.
  text.pop_back();
  text += ",\"data\":";
  // On false, whatever was appended so far is discarded: assign replaces the whole text with the
  // one built through the tree, which already ends in a NUL.
  if (rows_->AppendJsonText(text)) {
    text += '}';
    text += '\0';
  } else {
    package.WriteData(rows_);
    text.assign(reinterpret_cast<const char*>(package.Data()), package.Size());
  }
  text_ = std::move(text);
  // Released only once the text is stored: if an earlier step throws, rows_ is still set and the
  // destructor frees it. The null pointer is also what makes Prepared true.
  rows_->Release();
  rows_ = nullptr;
}

}  // namespace trs
