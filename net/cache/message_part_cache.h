// The cache of message parts: the centre cuts a long handbook message into
// numbered parts that arrive as separate mail messages in any order; the
// cache keeps every stored part in a file of its own under "cache" (below
// the current directory) and lists its messages in the index
// "cache/cache.cfg", so a partly received message survives a restart. When
// the last part has come, the records of all parts are joined in part-number
// order; the message is forgotten once the mail that completed it has been
// answered (its list merged, or refused for good), so a list whose merge
// met a cause that passes, or a stop, is joined again when that mail comes
// again.
//
// Keys come from the centre's messages; each becomes a file name only in an
// encoded form that holds nothing but letters, digits, '_', '-' and '%'
// escapes, so every part file lies directly inside "cache". Files are read
// and deleted only when their names have that form.
//
// Threads: no lock. The process-wide cache is created on the main thread at
// start-up before the net module's threads exist, used afterwards only by
// the handbook handlers on the command thread, one part at a time, and
// saved and destroyed on the main thread at clean-up after the module has
// stopped. The network module forgets an answered list (ForgetJoined) on
// the command thread as well.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors/retry.h"
#include "common/log/logger.h"
#include "net/message_context.h"

// One multi-part message in the cache. Slot n - 1 of partFiles holds the
// file name of part n, empty while that part is missing.
struct CachedMessage {
  std::string key;
  int32_t received = 0;
  int32_t total = 0;
  int32_t recordCount = 0;
  std::vector<std::string> partFiles;

  // "cache/" + the encoded key + "#" + the part number + ".msg".
  std::string PartFileName(int32_t partNumber) const;
  // Writes the bytes into the part's file (replacing an older one) and
  // fills its slot; false when the file cannot be written whole, which is
  // then removed (the reason in failure when one is given).
  // error, when given, takes the errno of the failure (EFBIG for a part
  // the disk refused that is larger than the cache's whole file system).
  bool WritePart(int32_t partNumber, const void* bytes, size_t length, std::string* failure = nullptr,
                 int* error = nullptr);
  // The part files joined in slot order, or null when the message is not
  // complete or a file is missing; length is the number of bytes read.
  std::unique_ptr<uint8_t[]> ReadAll(size_t& length) const;
  // Deletes the part files of every slot; empties the list and the counts.
  void DeleteFiles();
};

// Result of CMessagePartCache::AddPart.
enum EPartResult : uint8_t {
  ePartSingle = 0,       // the message is whole in itself; nothing stored
  ePartStored = 1,       // the part's file written, counts updated, index saved
  ePartFailed = 253,     // the part (or the index) could not be written; nothing changes
  ePartDuplicate = 254,  // the part is cached already; nothing changes
  ePartWrong = 255,      // refused
};

class CMessagePartCache {
 public:
  static constexpr const char* kDirectory = "cache";
  static constexpr const char* kIndexFile = "cache/cache.cfg";
  // The most parts a message may be cut into.
  static constexpr int32_t kMaxParts = 10000;

  CMessagePartCache() = default;
  CMessagePartCache(const CMessagePartCache&) = delete;
  CMessagePartCache& operator=(const CMessagePartCache&) = delete;

  // The process-wide cache; the first call creates it and loads the index
  // (an XML error of the index passes out of the call).
  static CMessagePartCache& Instance();
  // The process-wide cache if there is one.
  static CMessagePartCache* Existing();
  // Saves the index and frees the process-wide cache.
  static void Destroy();

  // relatedId + "_mt" + type + "_" + subtype + "_" + infoType.
  static std::string MakeKey(const CNetMessageContext& context);

  EPartResult AddPart(const CNetMessageContext& context, const void* records, uint32_t recordSize);
  const CachedMessage* Find(const std::string& key) const;
  bool IsComplete(const std::string& key) const;
  int32_t GetRecordCount(const std::string& key) const;
  // The records of all parts in part-number order, or null when the key is
  // not cached, not complete or a part file cannot be read.
  std::unique_ptr<uint8_t[]> Join(const std::string& key, size_t& length) const;
  // Deletes the message's part files, forgets it and saves the index.
  void Remove(const std::string& key);
  // Removes the message when it is complete: its joined list was answered.
  // A message still coming is left as it is.
  void ForgetJoined(const std::string& key);
  // Deletes the part files of every message and forgets them all; the
  // index is brought up to date by the next save.
  void Clear();

  bool SaveIndex() const;
  // May throw xml_dom::DOMException for an index that is not well formed.
  bool LoadIndex();

  size_t Size() const { return table_.size(); }
  // Why the last AddPart that answered ePartFailed failed, and its errno.
  const std::string& LastFailure() const { return failure_; }
  int LastFailureErrno() const { return failureErrno_; }

 private:
  std::map<std::string, CachedMessage> table_;
  std::string failure_;
  int failureErrno_ = 0;
};

// The front of the cache for one handbook record type: stores a part,
// logs the cache's refusals and holds the records of a whole message until
// they are posted. Lives for one handler call.
template <class Struct>
class CMessagePartJoiner {
 public:
  CMessagePartJoiner() : log_{CLogger::Instance(), kLogNet}, cache_(&CMessagePartCache::Instance()) {}
  CMessagePartJoiner(const CMessagePartJoiner&) = delete;
  CMessagePartJoiner& operator=(const CMessagePartJoiner&) = delete;

  // 1 when the records of a whole message are ready in the buffer (the
  // part completed it, or came again for a list joined already whose mail
  // was not answered yet: joined again; the list stays cached until the
  // mail is answered), 0 when nothing is to be posted yet, -1 when the cache refused the part (logged;
  // its message's parts are dropped), kNotKept when the part could not be
  // written for a cause that passes (a full disk: a failed processing, the
  // mail is left unconfirmed and brings it again). A part that can never be
  // written (no rights, a name the file system refuses, a part larger than
  // the cache's whole file system) is refused as the cache's other
  // refusals are, so it is not tried for ever.
  // records must not be null.
  static constexpr int kNotKept = -2;
  int AddPart(const CNetMessageContext& context, const void* records) {
    owned_.reset();
    buffer_ = nullptr;
    size_ = 0;
    const EPartResult r = cache_->AddPart(context, records, sizeof(Struct));
    if (r == ePartFailed && tav::retry::Mends(tav::retry::OfErrno(cache_->LastFailureErrno()))) {
      log_.Error("[cache] Can not write part %1 of message %2 to the cache (%3). The message stays unconfirmed.",
                 std::to_string(context.partNumber), CMessagePartCache::MakeKey(context), cache_->LastFailure());
      return kNotKept;
    }
    if (r == ePartFailed) {
      log_.Error("[cache] Can not write part %1 of message %2 to the cache (%3).", std::to_string(context.partNumber),
                 CMessagePartCache::MakeKey(context), cache_->LastFailure());
    }
    if (r == ePartDuplicate) {
      const std::string key = CMessagePartCache::MakeKey(context);
      if (cache_->IsComplete(key)) return Joined(key);
      log_.Warning("[cache] The message part is in the cache already.");
      return 0;
    }
    if (r == ePartWrong || r == ePartFailed) {
      log_.Error("[cache] Wrong message. Can not add it to the cache. Message will be discarded.");
      Remove(context);
      return -1;
    }
    if (r == ePartStored) {
      const std::string key = CMessagePartCache::MakeKey(context);
      if (!cache_->IsComplete(key)) return 0;
      return Joined(key);
    }
    buffer_ = static_cast<const uint8_t*>(records);
    size_ = static_cast<int64_t>(context.recordCount) * static_cast<int64_t>(sizeof(Struct));
    return 1;
  }

  const uint8_t* GetBuffer() const { return buffer_; }
  int64_t GetSize() const { return size_; }

  bool IsComplete(const CNetMessageContext& context) const {
    return cache_->IsComplete(CMessagePartCache::MakeKey(context));
  }
  int32_t GetRecordCount(const CNetMessageContext& context) const {
    return cache_->GetRecordCount(CMessagePartCache::MakeKey(context));
  }
  void Remove(const CNetMessageContext& context) { cache_->Remove(CMessagePartCache::MakeKey(context)); }

 private:
  // The records of the complete message read into the buffer; it stays in
  // the cache until its mail is answered.
  int Joined(const std::string& key) {
    size_t read = 0;
    owned_ = cache_->Join(key, read);
    size_ = static_cast<int64_t>(cache_->GetRecordCount(key)) * static_cast<int64_t>(sizeof(Struct));
    if (owned_ && read < static_cast<size_t>(size_)) owned_.reset();
    buffer_ = owned_.get();
    return 1;
  }

  CLogHandle log_;
  CMessagePartCache* cache_;
  std::unique_ptr<uint8_t[]> owned_;  // a joined buffer
  const uint8_t* buffer_ = nullptr;   // the joined buffer or the caller's records
  int64_t size_ = 0;
};
