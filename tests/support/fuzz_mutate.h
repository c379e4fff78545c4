// The mutations of the seeded fuzz loops (tests/support/fuzz_loop.cpp and
// the loops of the format tests), where no coverage-guided engine is built.
// Besides the small edits (a byte changed, inserted or cut, a few bytes
// copied), an input also grows: a run of one byte of up to kMaxRun bytes, a
// chunk of the input repeated up to kMaxRun bytes, a piece of another input
// of the pool spliced in. So faults that need a long name, a long value or
// many repeated fields are within reach. Inputs never exceed kMaxInput.
// Stateless apart from the generator the caller owns; one thread per
// generator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace tavtest {

inline constexpr size_t kMaxRun = 48 * 1024;
inline constexpr size_t kMaxInput = 96 * 1024;

// A length from 1 to limit, each power of two as likely as the next, so
// that short and long runs both come often.
inline size_t FuzzLength(std::mt19937& rng, size_t limit) {
  if (limit <= 1) return 1;
  size_t bits = 0;
  while ((size_t(2) << bits) <= limit) ++bits;
  const size_t top = size_t(1) << (rng() % (bits + 1));
  return std::min(limit, top + rng() % top);
}

// The bytes structured texts are made of weigh more than the others.
inline char FuzzByte(std::mt19937& rng) {
  static const char kAlphabet[] = "<>/=\"' \n\r\t&;:|!?-[],{}()abcxyzAQZ0123456789#%\xE0\xC0";
  return rng() % 4 ? kAlphabet[rng() % (sizeof kAlphabet - 1)] : static_cast<char>(rng() % 256);
}

// One to eight edits of s; pool: other inputs to splice from (may be empty).
inline std::string FuzzMutate(std::string s, std::mt19937& rng, const std::vector<std::string>& pool) {
  for (unsigned k = 1 + rng() % 8; k > 0; --k) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    const size_t room = kMaxInput > s.size() ? kMaxInput - s.size() : 0;
    switch (rng() % 9) {
      case 0:
        if (room > 0) s.insert(at, 1, FuzzByte(rng));
        break;
      case 1:
        if (at < s.size()) s.erase(at, FuzzLength(rng, 16));
        break;
      case 2:
      case 3:
        if (at < s.size()) s[at] = FuzzByte(rng);
        break;
      case 4:  // a few bytes of the input copied elsewhere
        if (!s.empty() && room > 0) {
          const size_t from = rng() % s.size();
          s.insert(at, s.substr(from, std::min(room, FuzzLength(rng, 32))));
        }
        break;
      case 5:  // a run of one byte: long names, long values
        if (room > 0) s.insert(at, std::min(room, FuzzLength(rng, kMaxRun)), at < s.size() && rng() % 2 ? s[at] : FuzzByte(rng));
        break;
      case 6:  // a chunk repeated: many fields, many records, deep nesting
        if (!s.empty() && room > 0) {
          const size_t from = rng() % s.size();
          const std::string chunk = s.substr(from, FuzzLength(rng, std::min<size_t>(512, s.size() - from)));
          const size_t times = FuzzLength(rng, std::max<size_t>(1, std::min(room, kMaxRun) / chunk.size()));
          std::string run;
          run.reserve(chunk.size() * times);
          for (size_t i = 0; i < times; ++i) run += chunk;
          s.insert(at, run);
        }
        break;
      case 7:  // a piece of another input spliced in
        if (!pool.empty() && room > 0) {
          const std::string& other = pool[rng() % pool.size()];
          if (!other.empty()) {
            const size_t from = rng() % other.size();
            s.insert(at, other.substr(from, std::min(room, FuzzLength(rng, other.size() - from))));
          }
        }
        break;
      default:  // cut to a prefix: truncated inputs
        if (!s.empty()) s.resize(rng() % s.size());
        break;
    }
  }
  return s;
}

}  // namespace tavtest
