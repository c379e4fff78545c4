// A refusal that the operator is answered with its code's name and text
// from the result-code table ("E_ACCESSDENIED доступ запрещён"). A plain
// CTavException made from a code alone stands for a bare result code of
// the object layer, which is answered with an empty text; the request
// frames that answer both catch this kind first.
// Threads: any.
#pragma once

#include "common/errors/exceptions.h"

class CCodeRefusal : public CTavException {
 public:
  explicit CCodeRefusal(ResultCode code) : CTavException(code) {}
};
