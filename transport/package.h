// The operator package frame: every request, reply and notice between the
// server and an operator workstation is a 22-byte header (the 8-byte
// package header and the 14-byte data header, little-endian, no padding)
// followed by data_size payload bytes. Package writers build the bytes of
// one outgoing package; FrameReader assembles incoming packages from the
// byte stream of one connection.
//
// Ownership and threads: a package belongs to whoever holds it (the
// connection's send queue once queued) and is used by one thread at a time;
// a FrameReader belongs to its connection and runs on its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "common/errors/result_codes.h"
#include "common/payload/data.h"

namespace tavdata {

#pragma pack(push, 1)
// An incoming payload as raw bytes: one byte, the start of the block.
struct CGeneralDataStruct {
  uint8_t data;
};
#pragma pack(pop)
static_assert(sizeof(CGeneralDataStruct) == 1);

// A raw payload has no fields: its JSON form is an empty object, and reading
// JSON leaves it one zero byte.
Poco::Dynamic::Var RecordToJson(const CGeneralDataStruct& record);
void RecordFromJson(CGeneralDataStruct& record, const Poco::Dynamic::Var& value, uint32_t tail_capacity);

}  // namespace tavdata

namespace trs {

#pragma pack(push, 1)
struct PackageHeader {
  uint32_t pkg_id = 0;
  uint32_t data_size = 0;  // payload bytes after the 22 header bytes
};

struct DataHeader {
  uint32_t cookie = 0;  // the workstation's request id, echoed in the reply
  uint32_t type = 0;    // message code
  uint16_t subtype = 0;
  ResultCode rc = 0;

  DataHeader() = default;
  explicit DataHeader(uint32_t code) : type(code) {}
  DataHeader(uint32_t cookie_, uint32_t type_, uint16_t subtype_, ResultCode rc_)
      : cookie(cookie_), type(type_), subtype(subtype_), rc(rc_) {}
};
#pragma pack(pop)

static_assert(sizeof(PackageHeader) == 8);
static_assert(offsetof(PackageHeader, pkg_id) == 0 && offsetof(PackageHeader, data_size) == 4);
static_assert(sizeof(DataHeader) == 14);
static_assert(offsetof(DataHeader, cookie) == 0 && offsetof(DataHeader, type) == 4 &&
              offsetof(DataHeader, subtype) == 8 && offsetof(DataHeader, rc) == 10);
static_assert(std::is_trivially_copyable_v<DataHeader>);

inline constexpr uint32_t kPackageHeadersSize = sizeof(PackageHeader) + sizeof(DataHeader);
// The largest package that can be made (headers included).
inline constexpr uint64_t kMaxPackageSize = 0x7FFFFFFFu;

// The payload of an incoming package, as the reader makes it.
using GeneralData = CData<tavdata::CGeneralDataStruct>;

// A package being written: its data header and how many of its bytes have
// gone to the socket.
class Package {
 public:
  virtual ~Package() = default;
  virtual void SetDataHeader(const DataHeader& header) { header_ = header; }
  // The header fields, each appended to the package's bytes; a package
  // whose bytes are made otherwise takes them as nothing.
  virtual void WriteCookie(uint32_t) {}
  virtual void WriteType(uint32_t) {}
  virtual void WriteSubtype(uint16_t) {}
  virtual void WriteRc(ResultCode) {}
  virtual void WritePkgId(uint32_t) {}
  virtual void WriteDataSize(uint32_t) {}
  // Appends the payload's bytes; a null payload appends nothing.
  virtual void WriteData(const IData* payload) = 0;
  virtual const uint8_t* Data() const = 0;
  virtual uint32_t Size() const { return 0; }
  // The bytes from position on that lie in one piece (some while position
  // is below Size): the writer's view of the package.
  virtual std::span<const uint8_t> From(uint32_t position) const { return {Data() + position, Size() - position}; }

  // A package whose bytes its connection's thread makes (Prepare, once)
  // before it writes them: until then Size is what the send queue counts
  // for it, and Data and From are not used.
  virtual bool Prepared() const { return true; }
  virtual void Prepare() {}

  const DataHeader* GetDataHeader() const { return &header_; }
  // The bytes the send queue counted for the package.
  uint64_t GetQueuedSize() const { return queued_size_; }
  void SetQueuedSize(uint64_t size) { queued_size_ = size; }
  uint32_t GetSendPosition() const { return send_position_; }
  void SetSendPosition(uint32_t position) { send_position_ = position; }
  // An unsolicited notice (counted apart from replies in the send queue).
  bool IsNotice() const { return notice_; }
  void SetNotice(bool notice) { notice_ = notice; }

 private:
  DataHeader header_;
  uint64_t queued_size_ = 0;
  uint32_t send_position_ = 0;
  bool notice_ = false;
};

// The binary package: one buffer reserved at its exact size.
class BinPackage final : public Package {
 public:
  // Reserves 22 + data_size bytes and writes the package header. A package
  // above kMaxPackageSize throws CTavException(E_Q_ERROR_MSGSIZE).
  BinPackage(uint32_t pkg_id, uint32_t data_size);

  void SetDataHeader(const DataHeader& header) override;
  void WriteCookie(uint32_t value) override { Append(value); }
  void WriteType(uint32_t value) override { Append(value); }
  void WriteSubtype(uint16_t value) override { Append(value); }
  void WriteRc(ResultCode value) override { Append(value); }
  void WritePkgId(uint32_t value) override { Append(value); }
  void WriteDataSize(uint32_t value) override { Append(value); }
  void WriteData(const IData* payload) override;
  const uint8_t* Data() const override { return reinterpret_cast<const uint8_t*>(buffer_.data()); }
  uint32_t Size() const override { return static_cast<uint32_t>(buffer_.size()); }

 private:
  template <class T>
  void Append(T value) {
    // Little-endian, as the wire carries it (the host is little-endian).
    buffer_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }

  std::string buffer_;
};

// The whole binary package of a header and payload.
std::unique_ptr<Package> MakeBinPackage(uint32_t pkg_id, const DataHeader& header, const IData* payload);

// A binary package that holds its payload instead of a copy of it: the
// headers in a buffer of their own, then the payload's bytes where they
// are. The package takes over one reference to the payload and releases
// it when it ends (on the thread that wrote it); nobody may change the
// payload meanwhile. Data and Size as From(0) gives them: Data is the
// headers only.
class SharedBinPackage final : public Package {
 public:
  // Over kMaxPackageSize: CTavException(E_Q_ERROR_MSGSIZE), the reference
  // released.
  SharedBinPackage(uint32_t pkg_id, const DataHeader& header, IData* payload);
  ~SharedBinPackage() override;
  SharedBinPackage(const SharedBinPackage&) = delete;
  SharedBinPackage& operator=(const SharedBinPackage&) = delete;

  void WriteData(const IData*) override {}
  const uint8_t* Data() const override { return head_; }
  uint32_t Size() const override { return kPackageHeadersSize + size_; }
  std::span<const uint8_t> From(uint32_t position) const override;

 private:
  uint8_t head_[kPackageHeadersSize];
  IData* payload_;
  const uint8_t* bytes_;
  uint32_t size_;
};

// Whether a payload that its holder gives away (its one reference) can go
// out as a SharedBinPackage: a reference-counted payload of at least
// kSharedPayloadBytes with no other holder, so nobody changes it once it
// is handed over. Copying a small payload costs less than holding it.
inline constexpr uint32_t kSharedPayloadBytes = 64 * 1024;
bool IsSoleLargePayload(IData* payload);

// The largest data_size an incoming package may announce: the largest
// record with its largest tail. A bigger size is not allocated.
uint32_t MaxIncomingDataSize();

// Assembles packages from the received chunks of one connection. A chunk
// may end one package, hold several and begin another; a package may be
// split at any byte. Each complete package goes to the deliver function
// with its data header and its payload (a GeneralData with one reference
// that passes to the callee, or null for data_size 0).
//
// Once a package's headers are in, the admit function (when set) decides
// from its data header and announced size whether it is read at all. The
// payload's block grows with the bytes received (doubling, from
// kFirstBlock), never ahead of them to the announced size.
class FrameReader {
 public:
  using Deliver = std::function<void(const DataHeader& header, IData* payload)>;
  using Admit = std::function<bool(const DataHeader& header, uint32_t data_size)>;
  enum class Status { kOk, kTooLarge, kNoMemory, kRefused };
  static constexpr uint32_t kFirstBlock = 16 * 1024;

  explicit FrameReader(Deliver deliver, uint32_t max_data_size = MaxIncomingDataSize(), Admit admit = nullptr);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Feeds n bytes. kTooLarge: a package header announced more than the
  // bound; kRefused: the admit function refused the package; kNoMemory:
  // its payload could not be allocated. In each case the rest of the
  // stream is not framed and the connection must close.
  Status Feed(const uint8_t* bytes, size_t n);

  // The package header being read (its data_size after kTooLarge).
  const PackageHeader& CurrentPackageHeader() const { return package_header_; }
  // The data header being read (its type after kRefused).
  const DataHeader& CurrentDataHeader() const { return data_header_; }
  // The payload being read: its bytes so far and the block they are in.
  uint32_t PayloadReceived() const { return payload_received_; }
  uint32_t PayloadBlock() const { return payload_ ? payload_->GetSize() : 0; }
  // The data header of the last complete package (empty before the first).
  const DataHeader& LastDataHeader() const { return last_header_; }

  // Drops a package in progress and its payload.
  void Reset();

 private:
  // Whether the payload's block could take the next bytes (grown if need be).
  bool Room();

  Deliver deliver_;
  uint32_t max_data_size_;
  Admit admit_;
  PackageHeader package_header_;
  uint32_t package_header_filled_ = 0;
  DataHeader data_header_;
  uint32_t data_header_filled_ = 0;
  IData* payload_ = nullptr;
  uint32_t payload_received_ = 0;
  DataHeader last_header_;
};

}  // namespace trs
