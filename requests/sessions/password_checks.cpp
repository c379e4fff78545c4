#include "requests/sessions/password_checks.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/queue/main_queue.h"
#include "common/security/proven_logins.h"
#include "requests/frame/signal.h"
#include "transport/message_types.h"
#include "transport/tav_connection_sink.h"

namespace {

// The share of the processors that derives passwords: one in this many.
constexpr unsigned kProcessorsPerWorker = 4;
// The main-queue priority of a derived check: above requests, and above
// the logins and certificate steps that wait for their turn (4), so that a
// crowd of logins does not hold up the answers of those already checked.
constexpr uint32_t kOutcomePriority = 5;

void WipeText(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// What the crypto library keeps for a thread of the checks goes with it.
struct CryptoThreadEnd {
  ~CryptoThreadEnd() { OPENSSL_thread_stop(); }
};

// One derivation's time, and the running measure it goes into.
int64_t TimedDerivation(const tav::Profile::LoginCheck& begun, std::string password,
                        tav::Profile::LoginVerdict& verdict) {
  const auto start = std::chrono::steady_clock::now();
  verdict = tav::Profile::VerifyLogin(begun, std::move(password));
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}
void AddToMeasure(std::atomic<int64_t>& measure, int64_t us) {
  const int64_t before = measure.load(std::memory_order_relaxed);
  measure.store(before == 0 ? us : (3 * before + us) / 4, std::memory_order_relaxed);
}

}  // namespace

CPasswordChecks::Check::~Check() { WipeText(record); }

CPasswordChecks& CPasswordChecks::Instance() {
  static CPasswordChecks checks;
  return checks;
}

// The queue outlives the workers, which post to it to the end.
CPasswordChecks::CPasswordChecks() { (void)CMainQueue::Instance(); }

CPasswordChecks::~CPasswordChecks() { Stop(); }

void CPasswordChecks::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  refusal_due_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  if (refusals_thread_.joinable()) refusals_thread_.join();
  std::lock_guard lock(mutex_);
  refusals_.clear();
  for (Lane& lane : lanes_) {
    for (auto& [name, jobs] : lane.waiting)
      for (Job& job : jobs) WipeText(job.password);
    lane.waiting.clear();
    lane.turns.clear();
  }
  derived_.clear();
  under_way_.clear();
  stopping_ = false;
}

void CPasswordChecks::Start() {
  if (!workers_.empty()) return;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency() / kProcessorsPerWorker);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
  refusals_thread_ = std::thread([this] { HandBackRefusals(); });
}

void CPasswordChecks::Submit(std::unique_ptr<Check> check, std::string password) {
  TAVConnectionSink* sink = check->sink;
  if (sink && sink->RequestShare()) CMainQueue::Hold(*sink->RequestShare(), CQueueShare::kHoldLogin);
  // A name no user has: nothing to derive, refused after a derivation's time.
  if (!check->begun.known) {
    WipeText(password);
    const auto due =
        std::chrono::steady_clock::now() + std::chrono::microseconds(derivation_us_.load(std::memory_order_relaxed));
    {
      std::lock_guard lock(mutex_);
      const uint32_t id = ++next_id_;
      under_way_[id] = sink;
      refusals_.push_back(Refusal{due, id, std::move(check)});
    }
    refusal_due_.notify_one();
    return;
  }
  const bool proven =
      sink != nullptr && tav::security::ProvenLogins::Instance().Proves(sink->PeerAddress(), check->login);
  {
    std::lock_guard lock(mutex_);
    const uint32_t id = ++next_id_;
    under_way_[id] = sink;
    Lane& lane = lanes_[proven ? 0 : 1];
    std::deque<Job>& jobs = lane.waiting[check->login];
    if (jobs.empty()) lane.turns.push_back(check->login);
    jobs.push_back(Job{id, std::move(check), std::move(password)});
  }
  wake_.notify_one();
}

void CPasswordChecks::Work() {
  CryptoThreadEnd end;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !lanes_[0].turns.empty() || !lanes_[1].turns.empty(); });
    if (stopping_) return;
    Lane& lane = lanes_[lanes_[0].turns.empty() ? 1 : 0];
    const std::string name = std::move(lane.turns.front());
    lane.turns.pop_front();
    auto it = lane.waiting.find(name);
    Job job = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
      lane.waiting.erase(it);
    else
      lane.turns.push_back(name);  // the name's next attempt waits for every other name's
    if (!under_way_.count(job.id)) {
      WipeText(job.password);
      continue;
    }
    lock.unlock();
    AddToMeasure(derivation_us_, TimedDerivation(job.check->begun, std::move(job.password), job.check->verdict));
    lock.lock();
    if (!under_way_.count(job.id)) continue;  // the session closed meanwhile
    HandBack(lock, job.id, std::move(job.check));
  }
}

void CPasswordChecks::HandBack(std::unique_lock<std::mutex>& lock, uint32_t id, std::unique_ptr<Check> check) {
  derived_[id] = std::move(check);
  lock.unlock();
  (void)CMainQueue::Instance().Post(kOutcomePriority, kSourceServer, trs::eLoginQuery, id, nullptr, std::string());
  lock.lock();
}

void CPasswordChecks::HandBackRefusals() {
  CryptoThreadEnd end;
  // What a derivation takes here, before the first login's is measured.
  tav::Profile::LoginVerdict verdict;
  const int64_t us = TimedDerivation(tav::Profile::LoginCheck{}, std::string(), verdict);
  int64_t unmeasured = 0;
  derivation_us_.compare_exchange_strong(unmeasured, us, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (refusals_.empty()) {
      refusal_due_.wait(lock);
      continue;
    }
    const auto due = refusals_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      refusal_due_.wait_until(lock, due);
      continue;
    }
    Refusal refusal = std::move(refusals_.front());
    refusals_.pop_front();
    if (under_way_.count(refusal.id)) HandBack(lock, refusal.id, std::move(refusal.check));
  }
}

std::unique_ptr<CPasswordChecks::Check> CPasswordChecks::Take(uint32_t id) {
  std::unique_ptr<Check> check;
  TAVConnectionSink* sink = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = derived_.find(id);
    if (it == derived_.end()) return nullptr;
    check = std::move(it->second);
    derived_.erase(it);
    auto way = under_way_.find(id);
    sink = way->second;
    under_way_.erase(way);
  }
  Release(sink);
  return check;
}

void CPasswordChecks::Cancel(TAVConnectionSink* sink) {
  std::vector<std::unique_ptr<Check>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = under_way_.begin(); it != under_way_.end();) {
      if (it->second != sink) {
        ++it;
        continue;
      }
      auto done = derived_.find(it->first);
      if (done != derived_.end()) {
        dropped.push_back(std::move(done->second));
        derived_.erase(done);
      }
      it = under_way_.erase(it);
      Release(sink);
    }
  }
}

void CPasswordChecks::Release(TAVConnectionSink* sink) {
  if (sink && sink->RequestShare()) CMainQueue::Instance().Unhold(*sink->RequestShare(), CQueueShare::kHoldLogin);
}
