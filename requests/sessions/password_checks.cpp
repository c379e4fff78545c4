#include "requests/sessions/password_checks.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/queue/main_queue.h"
#include "common/security/proven_logins.h"
#include "platform/processors.h"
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
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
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
  const unsigned count = std::max(1u, platform::UsableProcessors() / kProcessorsPerWorker);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

void CPasswordChecks::Submit(std::unique_ptr<Check> check, std::string password) {
  TAVConnectionSink* sink = check->sink;
  if (sink && sink->RequestShare()) CMainQueue::Hold(*sink->RequestShare(), CQueueShare::kHoldLogin);
  // A name no user has takes the turn a user's name would, and its
  // derivation (of a stored form no password reaches) costs what a real
  // one does: neither its place in the queue nor its time tells.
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
    job.check->verdict = tav::Profile::VerifyLogin(job.check->begun, std::move(job.password));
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
