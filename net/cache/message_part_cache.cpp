/*
 * Stores each part of a multi-part message as a file and tracks it in a table that is mirrored to
 * an XML index. AddPart builds the key, finds or makes the table entry, lets WritePart write the
 * file and fill the slot, then saves the index; when that save fails it takes the part back out.
 * Join reads the files of a complete entry through ReadAll and changes nothing, so it can be
 * repeated until Remove deletes the files. File names taken from the index are checked on loading
 * and again before a read or a delete.
 */
#include "net/cache/message_part_cache.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/payload/data.h"
#include "common/text/percent_text.h"
#include "common/time/date_time.h"
#include "common/xml/dom_exception.h"
#include "common/xml/xml_reader.h"
#include "common/xml/xml_writer.h"

namespace {

// Null until Instance has finished loading an index and again after Destroy; Existing hands out
// this pointer as it is.
std::unique_ptr<CMessagePartCache> g_instance;

// Explicit ranges keep the answer independent of the locale. Since '%' and '#' are not kept, both
// are escaped inside a key: different keys give different names, and the one bare '#' in a file
// name is the separator before the part number.
bool KeyByteKept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The key as it may appear in a file name: every byte other than a letter,
// a digit, '_' and '-' written as '%' and two hexadecimal digits.
std::string EncodeKey(const std::string& key) { return PercentEncoded(key, KeyByteKept); }

// True for a name of the form PartFileName gives: a file directly inside
// the cache directory, never a path that leaves it.
bool IsOwnPartFile(const std::string& name) {
  static const std::string kPrefix = std::string(CMessagePartCache::kDirectory) + "/";
  static const std::string kSuffix = ".msg";
  // The length test comes first so that the subtraction for the middle below cannot wrap; it also
  // refuses a name with nothing between prefix and suffix.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  const std::string middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // For "cache/R1_mt598_630_16#1.msg" the middle is "R1_mt598_630_16#1" and the last '#' is at 15:
  // the 15 bytes before it must be key bytes or '%', the rest digits. "cache/../victim#1.msg"
  // fails at its first '.', and a second '#' fails in the same loop.
  const size_t hash = middle.rfind('#');
  if (hash == std::string::npos || hash == 0 || hash + 1 == middle.size()) return false;
  for (size_t i = 0; i < hash; ++i) {
    const unsigned char c = static_cast<unsigned char>(middle[i]);
    if (!KeyByteKept(c) && c != '%') return false;
  }
  for (size_t i = hash + 1; i < middle.size(); ++i)
    if (middle[i] < '0' || middle[i] > '9') return false;
  return true;
}

// True only for a regular file, so a directory of that name does not count; the empty name of a
// missing part gives false.
bool FileExists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool EnsureDirectory() {
  struct stat st {};
  if (::stat(CMessagePartCache::kDirectory, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // The stat call succeeded and so left no error of its own; AddPart reads errno after a failed
    // SaveIndex and needs a cause here.
    errno = ENOTDIR;
    return false;
  }
  return ::mkdir(CMessagePartCache::kDirectory, 0700) == 0;
}

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose. Writers
// that need the result of fclose call release() first, which also prevents a second close.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct WriterReleaser {
  void operator()(xml_dom::XmlWriter* w) const { w->Release(); }
};
struct ReaderReleaser {
  void operator()(xml_dom::XmlReader* r) const { r->Release(); }
};

}  // namespace

std::string CachedMessage::PartFileName(int32_t partNumber) const {
  return std::string(CMessagePartCache::kDirectory) + "/" + EncodeKey(key) + "#" + eutil::LongToString(partNumber) +
         ".msg";
}

bool CachedMessage::WritePart(int32_t partNumber, const void* bytes, size_t length, std::string* failure,
                              int* errorOut) {
  if (partNumber < 1 || static_cast<size_t>(partNumber) > partFiles.size()) return false;
  const std::string name = PartFileName(partNumber);
  if (FileExists(name)) std::remove(name.c_str());
  FilePtr file(std::fopen(name.c_str(), "wb"));
  bool whole = file != nullptr;
  if (whole && length != 0) whole = std::fwrite(bytes, 1, length, file.get()) == length;
  // Pushes the buffered bytes out now, so that a full disk is noticed while errno still belongs to
  // the write.
  if (whole) whole = std::fflush(file.get()) == 0;
  // Taken before fclose, which may change errno.
  int error = errno;
  // The file is closed even after a failed write, but an error of the close counts only when all
  // before it went well; otherwise the first cause is kept.
  if (file && std::fclose(file.release()) != 0 && whole) {
    whole = false;
    error = errno;
  }
  if (!whole) {
    if (error == 0) error = errno;
    if (failure) *failure = std::strerror(error);
    // A part larger than the whole file system of the cache never fits,
    // however much room is freed: no cause that passes. Nor does a list
    // whose parts stored so far and this one together are larger: their
    // room is freed only when the whole list has come.
    struct statvfs fs {};
    // With 250 blocks of 4096 bytes, room is 1024000. A part of 1100000 bytes exceeds it alone; a
    // part of 400000 beside stored parts of 700000 makes a list of 1100000 and exceeds it too.
    // Both turn the error into EFBIG, while a smaller list keeps ENOSPC or EDQUOT.
    if ((error == ENOSPC || error == EDQUOT) && ::statvfs(CMessagePartCache::kDirectory, &fs) == 0) {
      const unsigned long long room = static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize;
      unsigned long long list = length;
      // The slot of this part is left out because list already starts with its length.
      for (size_t i = 0; i < partFiles.size(); ++i)
        if (i + 1 != static_cast<size_t>(partNumber) && IsOwnPartFile(partFiles[i]) && FileExists(partFiles[i]))
          list += static_cast<unsigned long long>(FileSize(partFiles[i]));
      if (static_cast<unsigned long long>(length) > room) {
        if (failure)
          *failure = *failure + "; the part of " + std::to_string(length) +
                     " bytes is larger than the cache's file system of " + std::to_string(room) + " bytes";
        error = EFBIG;
      } else if (list > room) {
        if (failure)
          *failure = *failure + "; the parts of the message, " + std::to_string(list) +
                     " bytes with this one, are larger than the cache's file system of " + std::to_string(room) +
                     " bytes";
        error = EFBIG;
      }
    }
    if (errorOut) *errorOut = error;
    std::remove(name.c_str());  // no part of a part stays behind
    return false;
  }
  // Filled only once the file is written and closed without error: AddPart takes a non-empty slot
  // to mean a stored part.
  partFiles[partNumber - 1] = name;
  return true;
}

std::unique_ptr<uint8_t[]> CachedMessage::ReadAll(size_t& length) const {
  length = 0;
  // A message with a total of 0 passes this test with no files and gives a non-null buffer with
  // length 0.
  if (received != total || partFiles.size() != static_cast<size_t>(total)) return nullptr;
  int64_t sum = 0;
  for (const std::string& name : partFiles) {
    if (!IsOwnPartFile(name) || !FileExists(name)) return nullptr;
    sum += FileSize(name);
    // The joined records become one payload: no more than a payload holds.
    if (sum > static_cast<int64_t>(kMaxPayloadSize)) return nullptr;
  }
  // At least one byte is allocated, so null is left to mean failure, and nothrow turns a lack of
  // memory into null as well.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[sum > 0 ? sum : 1]);
  if (!buffer) return nullptr;
  size_t position = 0;
  for (const std::string& name : partFiles) {
    FilePtr file(std::fopen(name.c_str(), "rb"));
    if (!file) continue;
    const int64_t size = FileSize(name);
    // The size is asked a second time, so the read is capped by what is left of the buffer. With
    // sum 12 and position 8, a file that has meanwhile grown to 6 bytes yields only 4.
    const size_t room = static_cast<size_t>(sum) - position;
    const size_t want = static_cast<size_t>(size) < room ? static_cast<size_t>(size) : room;
    position += std::fread(buffer.get() + position, 1, want, file.get());
  }
  length = position;
  return buffer;
}

// The key and recordCount keep their values; both callers drop the entry right afterwards.
void CachedMessage::DeleteFiles() {
  for (const std::string& name : partFiles)
    if (IsOwnPartFile(name) && FileExists(name)) std::remove(name.c_str());
  partFiles.clear();
  total = 0;
  received = 0;
}

CMessagePartCache& CMessagePartCache::Instance() {
  if (!g_instance) {
    // Loaded through a local pointer: if LoadIndex throws, the object is freed, g_instance stays
    // null and the next call starts afresh. A false result, as when there is no index yet, is
    // accepted.
    auto cache = std::make_unique<CMessagePartCache>();
    (void)cache->LoadIndex();
    g_instance = std::move(cache);
  }
  return *g_instance;
}

CMessagePartCache* CMessagePartCache::Existing() { return g_instance.get(); }

void CMessagePartCache::Destroy() {
  if (!g_instance) return;
  (void)g_instance->SaveIndex();
  g_instance.reset();
}

std::string CMessagePartCache::MakeKey(const CNetMessageContext& context) {
  // strnlen stops at the end of the array, so an id that fills it without a terminator is not read
  // past. Neither msgId nor the part number enters the key, which lets parts from different mails
  // meet in one entry.
  std::string key(context.relatedId, strnlen(context.relatedId, sizeof context.relatedId));
  key += "_mt";
  key += eutil::LongToString(static_cast<int32_t>(context.type));
  key += "_";
  key += eutil::LongToString(static_cast<int32_t>(context.subtype));
  key += "_";
  key += eutil::LongToString(static_cast<int32_t>(context.infoType));
  return key;
}

EPartResult CMessagePartCache::AddPart(const CNetMessageContext& context, const void* records, uint32_t recordSize) {
  const int32_t count = static_cast<int32_t>(context.partCount);
  failureErrno_ = 0;
  // Decided before the part number is looked at, so a single message is never refused for its
  // number.
  if (count == 1) return ePartSingle;
  // The count comes from the message: a slot is kept for each part, so a
  // count above any real list is refused before the slots are made.
  if (count < 1 || count > CMessagePartCache::kMaxParts) return ePartWrong;
  // An unsigned value above the int32_t range turns negative here, 0x80000000 for example, and is
  // refused as less than 1.
  const int32_t number = static_cast<int32_t>(context.partNumber);
  if (number < 1 || number > count) return ePartWrong;
  const size_t length = static_cast<size_t>(context.recordCount) * recordSize;
  const std::string key = MakeKey(context);

  // A part the disk does not take leaves the cache as it was: the mail
  // that brought it stays unconfirmed and brings it again.
  auto it = table_.find(key);
  if (it == table_.end()) {
    CachedMessage entry;
    entry.key = key;
    entry.received = 1;
    entry.total = count;
    entry.recordCount = static_cast<int32_t>(context.recordCount);
    entry.partFiles.resize(static_cast<size_t>(count));
    // The entry is still local, so a failed write leaves no trace of it in the table.
    if (!entry.WritePart(number, records, length, &failure_, &failureErrno_)) return ePartFailed;
    it = table_.emplace(key, std::move(entry)).first;
  } else {
    CachedMessage& entry = it->second;
    // The total of the first stored part binds the later ones; this also guarantees that the slot
    // index below is in range.
    if (entry.total != count || entry.partFiles.size() != static_cast<size_t>(count)) return ePartWrong;
    if (!entry.partFiles[number - 1].empty()) return ePartDuplicate;
    if (!entry.WritePart(number, records, length, &failure_, &failureErrno_)) return ePartFailed;
    entry.recordCount += static_cast<int32_t>(context.recordCount);
    entry.received += 1;
  }
  // Cleared so that a save that fails without a system error does not report a stale errno.
  errno = 0;
  if (SaveIndex()) return ePartStored;
  failureErrno_ = errno;
  failure_ = std::string("the index: ") + std::strerror(errno);
  CachedMessage& entry = it->second;
  std::remove(entry.partFiles[number - 1].c_str());
  // Undoes the part just added. If it was the only one the entry goes too; otherwise its slot and
  // counts go back, and the second save tries to bring the index on disk in line.
  if (entry.received == 1) {
    table_.erase(it);
  } else {
    entry.partFiles[number - 1].clear();
    entry.recordCount -= static_cast<int32_t>(context.recordCount);
    entry.received -= 1;
  }
  (void)SaveIndex();
  return ePartFailed;
}

// The pointer leads into the map and stays valid while other keys come and go, but not after its
// own entry is erased.
const CachedMessage* CMessagePartCache::Find(const std::string& key) const {
  const auto it = table_.find(key);
  return it == table_.end() ? nullptr : &it->second;
}

bool CMessagePartCache::IsComplete(const std::string& key) const {
  const CachedMessage* entry = Find(key);
  return entry && entry->received == entry->total;
}

int32_t CMessagePartCache::GetRecordCount(const std::string& key) const {
  const CachedMessage* entry = Find(key);
  return entry ? entry->recordCount : 0;
}

std::unique_ptr<uint8_t[]> CMessagePartCache::Join(const std::string& key, size_t& length) const {
  length = 0;
  const CachedMessage* entry = Find(key);
  if (!entry || entry->received != entry->total) return nullptr;
  return entry->ReadAll(length);
}

void CMessagePartCache::Remove(const std::string& key) {
  const auto it = table_.find(key);
  if (it == table_.end()) return;
  // The file names are known only to the entry, so the files go before it is erased.
  it->second.DeleteFiles();
  table_.erase(it);
  (void)SaveIndex();
}

void CMessagePartCache::ForgetJoined(const std::string& key) {
  if (IsComplete(key)) Remove(key);
}

void CMessagePartCache::Clear() {
  for (auto& [key, entry] : table_) entry.DeleteFiles();
  table_.clear();
}

bool CMessagePartCache::SaveIndex() const {
  if (!EnsureDirectory()) return false;
  try {
    std::unique_ptr<xml_dom::XmlWriter, WriterReleaser> writer(
        xml_dom::CreateWriter(xml_dom::kCacheIndexWriterCapacity, 64 * 1024 * 1024));
    if (!writer) return false;
    writer->WriteStartDocument();
    writer->WriteStartElement("Cache");
    for (const auto& [key, entry] : table_) {
      writer->WriteStartElement("Message");
      writer->WriteAttributeString("msgid", entry.key.c_str());
      writer->WriteAttributeString("total", eutil::LongToString(entry.total).c_str());
      writer->WriteAttributeString("recnum", eutil::LongToString(entry.recordCount).c_str());
      for (size_t i = 0; i < entry.partFiles.size(); ++i) {
        writer->WriteStartElement("Part");
        // num is the slot index from 0, while the file name carries the part number from 1.
        // Missing parts are written too, with an empty file name, because LoadIndex fills slots by
        // position and does not read num.
        writer->WriteAttributeString("num", eutil::IntToString(static_cast<int32_t>(i)).c_str());
        writer->WriteAttributeString("file", entry.partFiles[i].c_str());
        writer->WriteEndElement();
      }
      writer->WriteEndElement();
    }
    writer->WriteEndElement();
    writer->WriteEndDocument();
    const char* text = nullptr;
    int length = 0;
    writer->GetBuffer(&text, &length);
    if (!text || length <= 0) return false;
    // Opening for writing truncates the old index, so it happens only after the whole text has
    // been built; an XML error before this point leaves the old file as it was.
    FilePtr file(std::fopen(kIndexFile, "wb"));
    if (!file) return false;
    const bool whole = std::fwrite(text, 1, static_cast<size_t>(length), file.get()) == static_cast<size_t>(length);
    // fclose stands first in the condition, so the file is closed even when the write was short.
    return std::fclose(file.release()) == 0 && whole;
  } catch (const xml_dom::DOMException&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool CMessagePartCache::LoadIndex() {
  if (!EnsureDirectory()) return false;
  FilePtr file(std::fopen(kIndexFile, "rb"));
  if (!file) return false;
  std::string text;
  char chunk[16384];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, strnlen(chunk, n));
  file.reset();

  // From here on the old table is gone, whereas a missing index file returned earlier and left it
  // untouched.
  table_.clear();
  std::unique_ptr<xml_dom::XmlReader, ReaderReleaser> reader(xml_dom::CreateReader(text.c_str()));
  if (!reader) return false;
  reader->MoveToContent();
  while (reader->Read()) {
    if (reader->NodeType() != xml_dom::kNodeElement || std::strcmp(reader->Name(), "Message") != 0) continue;
    CachedMessage entry;
    entry.key = reader->GetAttributeString("msgid");
    entry.total = reader->GetAttributeInt("total");
    entry.recordCount = reader->GetAttributeInt("recnum");
    for (int32_t i = 0; i < entry.total; ++i) {
      if (!reader->Read()) break;
      std::string name = reader->GetAttributeString("file");
      // A name that is not one of the cache's own part files is never read
      // or deleted: its part counts as missing.
      if (!IsOwnPartFile(name)) name.clear();
      // The index does not store the received count; it is rebuilt from the names that were
      // accepted.
      if (!name.empty()) ++entry.received;
      entry.partFiles.push_back(std::move(name));
    }
    // A repeated key ends loading with false, and the entries read before it stay in the table.
    if (!table_.emplace(entry.key, std::move(entry)).second) return false;
  }
  return true;
}
