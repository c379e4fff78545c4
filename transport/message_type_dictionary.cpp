#include "transport/message_type_dictionary.h"

#include <atomic>
#include <map>
#include <mutex>

#include "common/payload/message_type_name.h"
#include "transport/message_types.h"

namespace trs {
namespace {

struct Entry {
  uint32_t code;
  std::string_view name;
  std::string_view text;
};

// The texts follow "name = (class | type | number)"; three were written
// otherwise and keep their own form.
#define TAV_TYPE_TEXT(name, cls, type, number) #name " = (" #cls " | " #type " | " #number ")"
#define TAV_TYPE_ENTRY(name, cls, type, number) {name, #name, TAV_TYPE_TEXT(name, cls, type, number)},
const Entry kEntries[] = {TAV_MESSAGE_TYPES(TAV_TYPE_ENTRY)};
#undef TAV_TYPE_ENTRY
#undef TAV_TYPE_TEXT

std::string_view OwnText(const Entry& e) {
  if (e.name == "eNetSaveSentSignAttrs") return "eNetSaveSentSignAttrs =(scNet | dtCommon | 9)";
  if (e.name == "eNetAddSentSignAttrs") return "eNetAddSentSignAttrs =(scNet | dtCommon | 10)";
  if (e.name == "eTestQuerySignal") return "eTestQuerySignal = (scTest | 1)";
  return e.text;
}

class Dictionary final : public IMessageTypeDictionary {
 public:
  Dictionary() {
    // Insert-or-replace in list order: of two names of one code the later wins.
    for (const Entry& e : kEntries) {
      texts_[e.code] = OwnText(e);
      names_[e.code] = e.name;
      codes_[e.name] = e.code;
    }
  }
  std::string GetName(uint32_t code) const override { return std::string(Find(names_, code)); }
  std::string_view Text(uint32_t code) const { return Find(texts_, code); }
  uint32_t Code(std::string_view name) const {
    auto it = codes_.find(name);
    return it == codes_.end() ? 0u : it->second;
  }
  size_t NameCount() const { return codes_.size(); }
  size_t CodeCount() const { return names_.size(); }

 private:
  static std::string_view Find(const std::map<uint32_t, std::string_view>& m, uint32_t code) {
    auto it = m.find(code);
    return it == m.end() ? std::string_view() : it->second;
  }

  std::map<uint32_t, std::string_view> texts_;
  std::map<uint32_t, std::string_view> names_;
  std::map<std::string_view, uint32_t> codes_;  // byte-wise order
};

std::mutex g_mutex;                           // guards building and clearing
std::atomic<const Dictionary*> g_dictionary;  // null until built
bool g_installed = false;                     // installed for the payloads

// The dictionary, built on first use (and again after a clear, so a lookup
// during the process's final clean-up still answers).
const Dictionary& Built() {
  if (const Dictionary* d = g_dictionary.load(std::memory_order_acquire)) return *d;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_dictionary.load(std::memory_order_relaxed) == nullptr)
    g_dictionary.store(new Dictionary(), std::memory_order_release);
  return *g_dictionary.load(std::memory_order_relaxed);
}

}  // namespace

void BuildMessageTypeDictionary() {
  const Dictionary& d = Built();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_installed) SetMessageTypeDictionary(&d);
  g_installed = true;
}

void ClearMessageTypeDictionary() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed) SetMessageTypeDictionary(nullptr);
  g_installed = false;
  delete g_dictionary.exchange(nullptr, std::memory_order_acq_rel);
}

std::string GetMessageTypeName(uint32_t code) { return Built().GetName(code); }
std::string GetMessageTypeText(uint32_t code) { return std::string(Built().Text(code)); }
uint32_t GetMessageTypeCode(std::string_view name) { return Built().Code(name); }
size_t MessageTypeNameCount() { return Built().NameCount(); }
size_t MessageTypeCodeCount() { return Built().CodeCount(); }

}  // namespace trs
