// The three log lines of a request member, for families whose members
// differ only in their texts: received and satisfied at level Info, not
// satisfied at level Error. The texts are cp1251 in static storage (the
// _cp literals). Threads: any.
#pragma once

#include <string_view>

struct SRequestTexts {
  std::string_view received;
  std::string_view satisfied;
  std::string_view not_satisfied;
};
