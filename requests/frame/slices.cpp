/*
 * Runs long work one Step at a time by wrapping it in a reference-counted payload that holds no
 * bytes and travels through the main queue. RunSliced gives the first turn at once; later turns
 * come through ResumeSliced, which recognises the payload by its type. Both lead to the same Turn,
 * which drops the work or posts the entry again.
 */
#include "requests/frame/slices.h"

#include <atomic>

#include "common/queue/main_queue.h"
#include "transport/tav_connection_sink.h"

namespace {

std::atomic<int32_t> g_slice_rows{2000};

// The queued form of sliced work: an entry's payload that owns the work.
class CSliceEntry final : public CRefCountedData {
 public:
  CSliceEntry(std::unique_ptr<CSlicedWork> work, uint32_t code, uint32_t cookie)
      : work_(std::move(work)), code_(code), cookie_(cookie) {}

  uint32_t GetSize() const override { return 0; }
  void* GetData() const override { return nullptr; }
  [[nodiscard]] ResultCode Allocate(uint32_t) override { return E_FAIL; }
  [[nodiscard]] ResultCode Resize(uint32_t) override { return E_FAIL; }
  [[nodiscard]] ResultCode Free() override { return S_OK; }
  void WriteAt(uint32_t, const void*, uint32_t) override {}
  [[nodiscard]] ResultCode Write(const void*, uint32_t) override { return E_FAIL; }
  [[nodiscard]] ResultCode WriteAll(const void*) override { return E_FAIL; }

  // Runs one slice; queues the entry again while more remain.
  void Turn(const CSignalSource& source) {
    if (!work_) return;
    auto* sink = dynamic_cast<TAVConnectionSink*>(source.sink);
    // Checked before the step, so a closed connection costs no further slice. Without a sink of
    // this type the work simply goes on.
    if (sink && sink->IsClosed()) {
      work_.reset();
      return;
    }
    if (!work_->Step()) {
      work_.reset();
      return;
    }
    // This reference belongs to the queue and is taken before posting; a failed post gives it back
    // below.
    AddRef();
    const ResultCode rc = CMainQueue::Instance().PostFromConnection(GetRequestPriority(code_), source.cnt, source.sink,
                                                                    code_, cookie_, this, std::string());
    if (Failed(rc)) {
      // Not queued: the work cannot go on and is dropped with the entry.
      work_.reset();
      Release();
    }
  }

 private:
  std::unique_ptr<CSlicedWork> work_;
  uint32_t code_;
  uint32_t cookie_;
};

}  // namespace

int32_t ListSliceRows() { return g_slice_rows.load(std::memory_order_relaxed); }
// Values below 1 become 1: 0 and -5 both give one row per slice.
void SetListSliceRows(int32_t rows) { g_slice_rows.store(rows > 0 ? rows : 1, std::memory_order_relaxed); }

void RunSliced(std::unique_ptr<CSlicedWork> work, const CSignalSource* source, uint32_t code, uint32_t cookie) {
  auto* entry = new CSliceEntry(std::move(work), code, cookie);
  entry->Turn(source ? *source : CSignalSource{});
  // Gives up the creator's reference; if the entry was queued, the queue's reference keeps it
  // alive.
  entry->Release();
}

bool ResumeSliced(const CSignalSource* source, IData* payload) {
  // A null payload gives a null entry and so false.
  auto* entry = dynamic_cast<CSliceEntry*>(payload);
  if (!entry) return false;
  entry->Turn(source ? *source : CSignalSource{});
  return true;
}
