// Fuzz target: any byte stream of an operator connection through the binary
// package reader, fed in chunks whose sizes the input's first byte picks.
// What the reader delivers must be exactly the packages a plain walk over
// the stream finds (8-byte package header with the data size at offset 4,
// 14-byte data header, then the payload): same headers, same payload bytes,
// in order, nothing beyond the bound on the announced size, nothing from
// the first package the admit rule refuses (here: an odd type announcing
// more than 64 bytes), and a payload block never larger than twice the
// bytes received (or the first block) while it is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transport/package.h"
#include "tests/support/fuzz_support.h"

namespace {

struct Delivered {
  trs::DataHeader header;
  std::string payload;
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 97;
  ++data, --size;
  // A small bound, so that a few bytes can announce a package beyond it.
  constexpr uint32_t kBound = 1 << 16;
  std::vector<Delivered> got;
  auto admit = [](uint32_t type, uint32_t data_size) { return (type & 1) == 0 || data_size <= 64; };
  trs::FrameReader reader(
      [&](const trs::DataHeader& header, IData* payload) {
        Delivered d{header, {}};
        if (payload != nullptr) {
          d.payload.assign(static_cast<const char*>(payload->GetData()), payload->GetSize());
          payload->Release();
        }
        got.push_back(std::move(d));
      },
      kBound, [&](const trs::DataHeader& header, uint32_t data_size) { return admit(header.type, data_size); });
  trs::FrameReader::Status status = trs::FrameReader::Status::kOk;
  for (size_t at = 0; at < size && status == trs::FrameReader::Status::kOk; at += chunk) {
    status = reader.Feed(data + at, std::min(chunk, size - at));
    TAV_FUZZ_CHECK(reader.PayloadBlock() <= std::max(trs::FrameReader::kFirstBlock, 2 * reader.PayloadReceived()));
  }

  // The walk: every complete package of the stream up to the first one
  // that announces more than the bound or that the rule refuses.
  size_t at = 0, n = 0;
  bool too_large = false, refused = false;
  while (size - at >= 8) {
    const uint32_t data_size = Le32(data + at + 4);
    if (data_size > kBound) {
      too_large = true;
      break;
    }
    if (size - at < 22) break;
    if (!admit(Le32(data + at + 12), data_size)) {
      refused = true;
      break;
    }
    if (size - at < 22 + uint64_t(data_size)) break;
    TAV_FUZZ_CHECK(n < got.size());
    const Delivered& d = got[n++];
    TAV_FUZZ_CHECK(std::memcmp(&d.header, data + at + 8, 14) == 0);
    TAV_FUZZ_CHECK(d.payload.size() == data_size && std::memcmp(d.payload.data(), data + at + 22, data_size) == 0);
    at += 22 + data_size;
  }
  TAV_FUZZ_CHECK(n == got.size());
  TAV_FUZZ_CHECK(too_large == (status == trs::FrameReader::Status::kTooLarge));
  TAV_FUZZ_CHECK(refused == (status == trs::FrameReader::Status::kRefused));
  return 0;
}
