// Operator connections that speak JSON packages: each package is one JSON
// text ended by a NUL byte (transport/json_package.h). The reader turns
// every complete text into a data header and a payload for the sink; a
// text that does not read as a package is answered with its data header,
// rc E_Q_ERROR_JSONFORMAT and no payload, and the connection stays open.
// Bytes after a NUL in the same read begin the next package. A text longer
// than the largest package (before login: than a login's text), or a
// package longer than its code's size rule, closes the connection.
//
// Threads: as for every connection (transport/connection.h); the reading
// state belongs to the connection's thread.
#pragma once

#include <Poco/JSON/Object.h>

#include <string>
#include <string_view>

#include "transport/connection.h"

namespace trs {

class JSONTRSConnection : public Connection {
 public:
  using Connection::Connection;
  // The longest text held before login: a login's text is a few hundred
  // bytes.
  static constexpr size_t kMaxTextBeforeLogin = 64 * 1024;
  // A JSON package with headers, its text final before it is queued.
  std::unique_ptr<Package> MakePackage(const DataHeader& header, const IData* payload) override;
  // A JSONRowsPackage: the connection's thread makes the text of the rows.
  std::unique_ptr<Package> MakeSharedPackage(const DataHeader& header, IData* payload) override;
  bool OnRead() override;

 private:
  static constexpr int kChunksPerPass = 16;
  // Hands each complete text of pending_ to ProcessFrame; false when a text
  // grows past the limit without its NUL (before login: past
  // kMaxTextBeforeLogin) or a package is refused by the sink's size rule.
  bool SplitFrames();
  // False when the sink refuses the package for its size (refused_ set).
  bool ProcessFrame(std::string_view text);
  // Reads the header fields into the reading state; false at the first
  // missing or unconvertible required field.
  bool ReadHeaders(const Poco::JSON::Object::Ptr& root);

  std::string pending_;     // received bytes not yet part of a processed text
  uint32_t pkg_id_ = 0;     // of the last text read
  uint32_t data_size_ = 0;  // of the last text read
  DataHeader header_;       // of the last text read
  bool refused_ = false;    // the last package was refused by the size rule
};

class JSONServerConnection final : public ServerConnection<JSONTRSConnection> {
 public:
  using ServerConnection::ServerConnection;
};

}  // namespace trs
