#include "common/log/log_tally.h"

#include <functional>
#include <list>
#include <unordered_map>

#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;

bool CLogTally::Write(const CLogHandle& log, uint32_t level, std::string_view pattern, std::string_view a1,
                      std::string_view a2, std::string_view a3) {
  return Note(log, level, pattern, [&] { return FormatArgs(pattern, a1, a2, a3); });
}

bool CLogTally::WriteText(const CLogHandle& log, uint32_t level, std::string_view text) {
  return WriteAs(log, level, text, text);
}

bool CLogTally::WriteAs(const CLogHandle& log, uint32_t level, std::string_view kind, std::string_view text) {
  return Note(log, level, kind, [&] { return std::string(text); });
}

bool CLogTally::Note(const CLogHandle& log, uint32_t level, std::string_view key,
                     const std::function<std::string()>& line) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  // The kind keeps the handle's marks, so its count is judged by the day's limit as its lines are.
  level |= log.marks;
  uint64_t due = 0;
  std::string first;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    Kind* kind = nullptr;
    for (Kind& k : kinds_)
      if (k.level == level && k.key == key) kind = &k;
    if (kind == nullptr && kinds_.size() >= kMaxKinds) kind = &kinds_.back();
    if (kind != nullptr) {
      if (now - kind->last_ms < kCountEveryMs) {
        ++kind->count;
        return false;
      }
      due = kind->count;
      first = kind->first;
      kind->count = 0;
      kind->last_ms = now;
      text = line();
    } else {
      Kind k;
      k.key = std::string(key);
      k.level = level;
      text = line();
      k.first = text.substr(0, kFirstChars);
      k.last_ms = now;
      kinds_.push_back(std::move(k));
    }
  }
  if (due > 0) WriteCount(log, level, due, first);
  if (log.logger == nullptr) return true;
  (void)log.logger->Write(level, log.category, text.c_str());
  return true;
}

void CLogTally::Flush(const CLogHandle& log) {
  std::vector<Kind> due;
  {
    std::lock_guard lock(mutex_);
    for (Kind& k : kinds_) {
      if (k.count == 0) continue;
      due.push_back(k);
      k.count = 0;
    }
  }
  for (const Kind& k : due) WriteCount(log, k.level, k.count, k.first);
}

void CLogTally::WriteCount(const CLogHandle& log, uint32_t level, uint64_t count, const std::string& first) {
  if (log.logger == nullptr) return;
  const std::string text = FormatArgs("Сообщение повторилось ещё %1 раз: %2"_cp, std::to_string(count), first);
  (void)log.logger->Write(level, log.category, text.c_str());
}

std::shared_ptr<CLogTally> CLogTally::ForAddress(const std::string& address, const CLogHandle& log) {
  struct Addresses {
    std::mutex mutex;
    // Most recently seen first.
    std::list<std::pair<std::string, std::shared_ptr<CLogTally>>> order;
    std::unordered_map<std::string, decltype(order)::iterator> index;
  };
  static Addresses* addresses = new Addresses();  // lives as long as the process
  std::shared_ptr<CLogTally> evicted;
  std::shared_ptr<CLogTally> found;
  {
    std::lock_guard lock(addresses->mutex);
    auto it = addresses->index.find(address);
    if (it != addresses->index.end()) {
      addresses->order.splice(addresses->order.begin(), addresses->order, it->second);
      return addresses->order.front().second;
    }
    found = std::make_shared<CLogTally>();
    addresses->order.emplace_front(address, found);
    addresses->index[address] = addresses->order.begin();
    if (addresses->order.size() > kMaxAddresses) {
      evicted = std::move(addresses->order.back().second);
      addresses->index.erase(addresses->order.back().first);
      addresses->order.pop_back();
    }
  }
  if (evicted) evicted->Flush(log);
  return found;
}
