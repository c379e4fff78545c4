#include "common/log/log_tally.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <list>
#include <thread>
#include <unordered_map>

#include "common/security/proven_logins.h"
#include "common/text/cp1251.h"
#include "platform/clock.h"

using namespace tav::literals;

namespace {

// Every tally of the process, for the timer and the stop.
struct Registry {
  std::mutex mutex;
  std::unordered_set<CLogTally*> tallies;
};
Registry& Tallies() {
  static Registry* registry = new Registry();  // lives as long as the process
  return *registry;
}

uint64_t HashOf(std::string_view text) { return std::hash<std::string_view>()(text); }

// A set of distinct texts, told apart up to a bound.
struct Distinct {
  std::unordered_set<uint64_t> seen;
  bool saturated = false;
  void Add(std::string_view text) {
    if (text.empty()) return;
    if (seen.size() < CLogTally::kMaxDistinct)
      seen.insert(HashOf(text));
    else if (!seen.count(HashOf(text)))
      saturated = true;
  }
  std::string Figure() const { return std::to_string(seen.size()) + (saturated ? "+" : ""); }
  void Clear() {
    seen.clear();
    saturated = false;
  }
};

// A bucket of lines that fills at a rate up to its burst; a line takes one.
struct LineBucket {
  double burst;
  double per_ms;  // lines a millisecond
  double tokens = burst;
  int64_t refilled_ms = 0;
  bool Take(int64_t now) {
    if (refilled_ms == 0) refilled_ms = now;
    if (now > refilled_ms) {
      tokens = std::min(burst, tokens + double(now - refilled_ms) * per_ms);
      refilled_ms = now;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
  }
};

// The one budget of what strangers cause: a bucket of lines that fills at
// the budget's rate, and the count of the lines it could not take.
struct Strangers {
  std::mutex mutex;
  LineBucket bucket{CLogTally::kStrangerBurst, CLogTally::kStrangerLinesPerSecond / 1000.0};
  uint64_t lines = 0;
  Distinct addresses;
  Distinct names;
  CLogHandle log;
  int64_t since_ms = 0;
};
Strangers& StrangerBudget() {
  static Strangers* strangers = new Strangers();  // lives as long as the process
  return *strangers;
}

// The strangers' count when it is due at now (or at all), as its handle and text.
bool TakeStrangerCount(int64_t now, bool all, CLogHandle& log, std::string& text) {
  Strangers& s = StrangerBudget();
  std::lock_guard lock(s.mutex);
  if (s.lines == 0 || (!all && now - s.since_ms < CLogTally::kCountEveryMs)) return false;
  log = s.log;
  text = FormatArgs("Сообщения клиентов до входа в систему не записаны: %1 (адресов: %2, имён пользователей: %3)"_cp,
                    std::to_string(s.lines), s.addresses.Figure(), s.names.Figure());
  s.lines = 0;
  s.addresses.Clear();
  s.names.Clear();
  return true;
}

void WriteLine(const CLogHandle& log, uint32_t level, const std::string& text) {
  if (log.logger == nullptr) return;
  (void)log.logger->Write(level, log.category, text.c_str());  // a line that cannot be written is lost
}

// The strangers' budget: true when the line may be written now, else it is counted.
bool AdmitStranger(const CLogHandle& log, uint64_t lines, std::string_view address, std::string_view name) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  Strangers& s = StrangerBudget();
  std::lock_guard lock(s.mutex);
  if (s.bucket.Take(now)) return true;
  if (s.lines == 0) {
    s.since_ms = now;
    // The count is one of the lines a client caused, never a kept one.
    s.log = CLogHandle{log.logger, log.category, (log.marks & ~(kLogKept | kLogStranger)) | kLogClient};
  }
  s.lines += lines;
  s.addresses.Add(address);
  s.names.Add(name);
  return false;
}

// The addresses of the tries a count holds, the most of them told apart
// in a bounded summary (kMaxAddresses counters): an address the summary
// has no counter for takes the counter of the fewest tries, and what that
// counter held stays apart as tries that may have been another's. So an
// address with more than one try in kMaxAddresses of the count is always
// among them, however many addresses a flood spreads over, and the tries
// told for it are its own.
class TopAddresses {
 public:
  void Add(std::string_view address, uint64_t tries) {
    if (address.empty() || tries == 0) return;
    const auto it = index_.find(std::string(address));
    if (it != index_.end()) {
      counters_[it->second].tries += tries;
      return;
    }
    if (counters_.size() < CLogTally::kMaxAddresses) {
      index_.emplace(std::string(address), counters_.size());
      counters_.push_back(Counter{std::string(address), tries, 0});
      return;
    }
    size_t fewest = 0;
    for (size_t i = 1; i < counters_.size(); ++i)
      if (counters_[i].tries < counters_[fewest].tries) fewest = i;
    Counter& c = counters_[fewest];
    index_.erase(c.address);
    c.address = std::string(address);
    c.others = c.tries;
    c.tries += tries;
    index_.emplace(c.address, fewest);
  }
  // "A (N), B (M), ...": the addresses with the most tries of their own,
  // up to kTopAddresses (of the same number, in the order of their text).
  std::string Text() const {
    std::vector<const Counter*> top;
    top.reserve(counters_.size());
    for (const Counter& c : counters_) top.push_back(&c);
    const auto more = [](const Counter* a, const Counter* b) {
      return a->Own() != b->Own() ? a->Own() > b->Own() : a->address < b->address;
    };
    const size_t n = std::min(top.size(), CLogTally::kTopAddresses);
    std::partial_sort(top.begin(), top.begin() + std::ptrdiff_t(n), top.end(), more);
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) text += ", ";
      text += top[i]->address + " (" + std::to_string(top[i]->Own()) + ")";
    }
    return text;
  }
  bool Empty() const { return counters_.empty(); }
  void Clear() {
    counters_.clear();
    index_.clear();
  }

 private:
  struct Counter {
    std::string address;
    uint64_t tries = 0;
    uint64_t others = 0;  // of the tries, those the counter held before the address took it
    uint64_t Own() const { return tries - others; }
  };
  std::vector<Counter> counters_;
  std::unordered_map<std::string, size_t> index_;
};

// The failed logins' budget: a bucket like the strangers', and the count
// of the lines it could not take, with the addresses of their tries.
struct FailedLogins {
  std::mutex mutex;
  LineBucket bucket{CLogTally::kFailedLoginBurst, CLogTally::kFailedLoginLinesPerMinute / 60000.0};
  uint64_t lines = 0;
  uint64_t tries = 0;
  Distinct addresses;
  Distinct names;
  TopAddresses top;
  CLogHandle log;
  uint32_t level = 0;
  int64_t since_ms = 0;
};
FailedLogins& FailedLoginBudget() {
  static FailedLogins* failed = new FailedLogins();  // lives as long as the process
  return *failed;
}

// The failed logins' budget: true when the line may be written now (its
// name has logged in from the address, or the budget has room), else it
// is counted.
bool AdmitFailedLogin(const CLogHandle& log, uint32_t level, uint64_t lines, bool ends_try, std::string_view address,
                      std::string_view name) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  FailedLogins& f = FailedLoginBudget();
  // The user's own: his password proved right from there.
  if (tav::security::ProvenLogins::Instance().Proves(address, name)) return true;
  std::lock_guard lock(f.mutex);
  if (f.bucket.Take(now)) return true;
  if (f.lines == 0) {
    f.since_ms = now;
    f.log = log;
    f.level = 0;
  }
  f.level = std::max(f.level & 0xFFu, level & 0xFFu) | (level & ~0xFFu);
  f.lines += lines;
  if (ends_try) {
    f.tries += lines;
    f.top.Add(address, lines);
  }
  f.addresses.Add(address);
  f.names.Add(name);
  return false;
}

// The failed logins' count when it is due at now (or at all).
bool TakeFailedLoginCount(int64_t now, bool all, CLogHandle& log, uint32_t& level, std::string& text) {
  FailedLogins& f = FailedLoginBudget();
  std::lock_guard lock(f.mutex);
  if (f.lines == 0 || (!all && now - f.since_ms < CLogTally::kCountEveryMs)) return false;
  log = f.log;
  level = f.level;
  text = FormatArgs("Неудачные попытки входа в систему не записаны: %1 (адресов: %2, имён пользователей: %3)"_cp,
                    std::to_string(f.tries), f.addresses.Figure(), f.names.Figure());
  // The addresses a ban would go to, in the same line.
  if (!f.top.Empty()) text += FormatArgs("; больше всего с адресов: %1"_cp, f.top.Text());
  f.lines = 0;
  f.tries = 0;
  f.addresses.Clear();
  f.names.Clear();
  f.top.Clear();
  return true;
}

// What the line being written on this thread stands for (set by a tally
// or WriteStranger around its write), or else the scope the thread is in.
struct StrangerLine {
  std::string_view address;
  std::string_view name;
  uint64_t lines = 1;
};
thread_local const StrangerLine* t_line = nullptr;
thread_local const CLogTally::StrangerScope* t_scope = nullptr;

void WriteStrangerLine(const CLogHandle& log, uint32_t level, const std::string& text, std::string_view address,
                       std::string_view name, uint64_t lines) {
  const StrangerLine line{address, name, lines};
  const StrangerLine* outer = t_line;
  t_line = &line;
  WriteLine(log, level, text);
  t_line = outer;
}

// The timer thread's state.
struct Timer {
  std::mutex mutex;
  std::condition_variable signal;
  bool stopping = false;
  std::thread thread;
};
Timer& TheTimer() {
  static Timer* timer = new Timer();  // lives as long as the process
  return *timer;
}

}  // namespace

CLogTally::CLogTally() {
  Registry& r = Tallies();
  std::lock_guard lock(r.mutex);
  r.tallies.insert(this);
}

CLogTally::~CLogTally() {
  {
    Registry& r = Tallies();
    std::lock_guard lock(r.mutex);
    r.tallies.erase(this);
  }
  Flush();
}

void CLogTally::SetAddress(const std::string& address) {
  std::lock_guard lock(mutex_);
  address_ = address;
}

bool CLogTally::Write(const CLogHandle& log, uint32_t level, std::string_view pattern, std::string_view a1,
                      std::string_view a2, std::string_view a3) {
  const std::string text = FormatArgs(pattern, a1, a2, a3);
  return Note(log, level, text, {}, false, [&] { return text; });
}

bool CLogTally::WriteText(const CLogHandle& log, uint32_t level, std::string_view text, std::string_view name,
                          bool ends_try) {
  return WriteAs(log, level, text, text, name, ends_try);
}

bool CLogTally::WriteAs(const CLogHandle& log, uint32_t level, std::string_view kind, std::string_view text,
                        std::string_view name, bool ends_try) {
  return Note(log, level, kind, name, ends_try, [&] { return std::string(text); });
}

bool CLogTally::Note(const CLogHandle& log, uint32_t level, std::string_view key, std::string_view name, bool ends_try,
                     const std::function<std::string()>& line) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  // The kind keeps the handle's marks, so its count is judged by the day's limit as its lines are.
  level |= log.marks;
  // A stranger's line is never one that matters.
  if (level & kLogStranger) level = (level & ~kLogKept) | kLogClient;
  const bool kept = (level & kLogKept) != 0;
  std::vector<Line> out;
  std::string address;
  {
    std::lock_guard lock(mutex_);
    address = address_;
    Kind* kind = nullptr;
    size_t of_class = 0;
    for (Kind& k : kinds_) {
      if (((k.level & kLogKept) != 0) == kept) ++of_class;
      if (k.level == level && k.key == key) kind = &k;
    }
    if (kind != nullptr) {
      if (now - kind->last_ms < kCountEveryMs) {
        ++kind->count;
        return false;
      }
      // Quiet for a minute (its count, if the timer has not written it yet, first).
      if (kind->count > 0) out.push_back(CountLine(*kind));
      kind->count = 0;
      kind->last_ms = now;
      kind->log = log;
      out.push_back(Line{log, level, line(), std::string(name), 1, ends_try});
    } else if (of_class >= kMaxKinds) {
      Others& o = others_[kept ? 1 : 0];
      if (o.lines == 0) {
        o.since_ms = now;
        o.level = level;
        o.log = log;
      }
      o.level = std::max(o.level & 0xFFu, level & 0xFFu) | (level & ~0xFFu);
      ++o.lines;
      if (o.kinds.size() < kMaxDistinct)
        o.kinds.insert(HashOf(key));
      else if (!o.kinds.count(HashOf(key)))
        o.saturated = true;
      return false;
    } else {
      Kind k;
      k.key = std::string(key);
      k.level = level;
      k.log = log;
      k.name = std::string(name);
      k.ends_try = ends_try;
      std::string text = line();
      k.first = text.substr(0, kFirstChars);
      k.last_ms = now;
      kinds_.push_back(std::move(k));
      out.push_back(Line{log, level, std::move(text), std::string(name), 1, ends_try});
    }
  }
  bool written = false;
  for (const Line& l : out) written = Emit(l, address, shared_) || written;
  return written;
}

CLogTally::Line CLogTally::CountLine(const Kind& kind) const {
  Line l;
  l.log = kind.log;
  l.level = kind.level;
  l.name = kind.name;
  l.lines = kind.count;
  l.ends_try = kind.ends_try;
  // An address's count names the address: its sessions come and go.
  l.text = shared_ ? FormatArgs("Сообщение повторилось ещё %1 раз с адреса %2: %3"_cp, std::to_string(kind.count),
                                address_, kind.first)
                   : FormatArgs("Сообщение повторилось ещё %1 раз: %2"_cp, std::to_string(kind.count), kind.first);
  return l;
}

CLogTally::Line CLogTally::OthersLine(const Others& others) const {
  Line l;
  l.log = others.log;
  l.level = others.level;
  l.lines = others.lines;
  const std::string kinds = std::to_string(others.kinds.size()) + (others.saturated ? "+" : "");
  l.text = shared_ ? FormatArgs("Не записано сообщений других видов с адреса %1: %2 (видов: %3)"_cp, address_,
                                std::to_string(others.lines), kinds)
                   : FormatArgs("Не записано сообщений других видов: %1 (видов: %2)"_cp, std::to_string(others.lines),
                                kinds);
  return l;
}

void CLogTally::TakeCounts(int64_t now, bool all, std::vector<Line>& out) {
  std::lock_guard lock(mutex_);
  for (Kind& k : kinds_) {
    if (k.count == 0 || (!all && now - k.last_ms < kCountEveryMs)) continue;
    out.push_back(CountLine(k));
    k.count = 0;
    // The count is the kind's line of this minute.
    k.last_ms = now;
  }
  for (Others& o : others_) {
    if (o.lines == 0 || (!all && now - o.since_ms < kCountEveryMs)) continue;
    out.push_back(OthersLine(o));
    o.lines = 0;
    o.kinds.clear();
    o.saturated = false;
  }
}

bool CLogTally::Emit(const Line& line, const std::string& address, bool shared) {
  if (line.level & kLogStranger) {
    WriteStrangerLine(line.log, line.level, line.text, address, line.name, line.lines);
    return true;
  }
  // A failed login of a name that exists.
  if (shared && (line.level & kLogKept) && !line.name.empty() &&
      !AdmitFailedLogin(line.log, line.level, line.lines, line.ends_try, address, line.name))
    return false;
  WriteLine(line.log, line.level, line.text);
  return true;
}

void CLogTally::Emit(const std::vector<Line>& lines) const {
  std::string address;
  bool shared = false;
  {
    std::lock_guard lock(mutex_);
    address = address_;
    shared = shared_;
  }
  for (const Line& l : lines) Emit(l, address, shared);
}

void CLogTally::Flush() {
  std::vector<Line> due;
  TakeCounts(platform::Clock::Get().EpochMilliseconds(), true, due);
  Emit(due);
}

void CLogTally::WriteStranger(const CLogHandle& log, uint32_t level, std::string_view text, std::string_view address,
                              std::string_view name) {
  level = ((level | log.marks) & ~kLogKept) | kLogClient | kLogStranger;
  WriteStrangerLine(log, level, std::string(text), address, name, 1);
}

CLogTally::StrangerScope::StrangerScope(std::string_view address, std::string_view name)
    : address_(address), name_(name), outer_(t_scope) {
  t_scope = this;
}

CLogTally::StrangerScope::~StrangerScope() { t_scope = outer_; }

void CLogTally::StrangerScope::LeaveCurrent() {
  if (t_scope == nullptr) return;
  const_cast<StrangerScope*>(t_scope)->left_ = true;
  tav::security::ProvenLogins::Instance().Note(t_scope->address_, t_scope->name_);
}

bool CLogTally::AdmitLine(const ILogger* logger, uint16_t category, uint32_t level) {
  if (level & kLogKept) return true;
  const StrangerLine* line = (level & kLogStranger) ? t_line : nullptr;
  const StrangerScope* scope = t_scope != nullptr && !t_scope->left_ ? t_scope : nullptr;
  if (line == nullptr && !(level & kLogStranger) && scope == nullptr) return true;
  const std::string_view address = line ? line->address : scope ? scope->address_ : std::string_view();
  const std::string_view name = line ? line->name : scope ? scope->name_ : std::string_view();
  const CLogHandle log{const_cast<ILogger*>(logger), category, level & ~0xFFu};
  return AdmitStranger(log, line ? line->lines : 1, address, name);
}

namespace {

void WriteCounts(bool all) {
  const int64_t now = platform::Clock::Get().EpochMilliseconds();
  // Each tally's counts are taken and written under the registry's lock,
  // so no tally ends meanwhile; the tallies take their own locks only to
  // take their counts.
  Registry& r = Tallies();
  {
    std::lock_guard lock(r.mutex);
    for (CLogTally* tally : r.tallies) tally->WriteDueAt(now, all);
  }
  CLogHandle log;
  std::string text;
  if (TakeStrangerCount(now, all, log, text)) WriteLine(log, kLogWarning | log.marks, text);
  uint32_t level = 0;
  if (TakeFailedLoginCount(now, all, log, level, text)) WriteLine(log, level, text);
}

}  // namespace

void CLogTally::WriteDueAt(int64_t now, bool all) {
  std::vector<Line> due;
  TakeCounts(now, all, due);
  Emit(due);
}

void CLogTally::WriteDue() { WriteCounts(false); }

void CLogTally::WriteAll() { WriteCounts(true); }

void CLogTally::StartTimer() {
  Timer& t = TheTimer();
  std::lock_guard lock(t.mutex);
  if (t.thread.joinable()) return;
  t.stopping = false;
  t.thread = std::thread([&t] {
    std::unique_lock wait(t.mutex);
    while (!t.stopping) {
      t.signal.wait_for(wait, std::chrono::milliseconds(kTimerTickMs), [&t] { return t.stopping; });
      if (t.stopping) break;
      wait.unlock();
      WriteDue();
      wait.lock();
    }
  });
}

void CLogTally::StopTimer() {
  Timer& t = TheTimer();
  std::thread thread;
  {
    std::lock_guard lock(t.mutex);
    t.stopping = true;
    thread = std::move(t.thread);
  }
  t.signal.notify_all();
  if (thread.joinable()) thread.join();
  WriteAll();
}

void CLogTally::ForgetLogger(const ILogger* logger) {
  {
    Registry& r = Tallies();
    std::lock_guard lock(r.mutex);
    for (CLogTally* tally : r.tallies) {
      std::lock_guard own(tally->mutex_);
      std::erase_if(tally->kinds_, [logger](const Kind& k) { return k.log.logger == logger; });
      for (Others& o : tally->others_)
        if (o.log.logger == logger) {
          o.lines = 0;
          o.kinds.clear();
          o.log = {};
        }
    }
  }
  {
    FailedLogins& f = FailedLoginBudget();
    std::lock_guard lock(f.mutex);
    if (f.log.logger == logger) {
      f.lines = 0;
      f.tries = 0;
      f.addresses.Clear();
      f.names.Clear();
      f.top.Clear();
      f.log = {};
    }
  }
  Strangers& s = StrangerBudget();
  std::lock_guard lock(s.mutex);
  if (s.log.logger == logger) {
    s.lines = 0;
    s.addresses.Clear();
    s.names.Clear();
    s.log = {};
  }
}

std::shared_ptr<CLogTally> CLogTally::ForAddress(const std::string& address) {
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
    found->address_ = address;
    found->shared_ = true;
    addresses->order.emplace_front(address, found);
    addresses->index[address] = addresses->order.begin();
    if (addresses->order.size() > kMaxAddresses) {
      evicted = std::move(addresses->order.back().second);
      addresses->index.erase(addresses->order.back().first);
      addresses->order.pop_back();
    }
  }
  // Its end writes its counts.
  evicted.reset();
  return found;
}
