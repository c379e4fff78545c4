// A refusal that the operator is answered with its code's name and text
// from the result-code table ("E_ACCESSDENIED доступ запрещён"). A plain
// CTavException made from a code alone stands for a bare result code of
// the object layer, which is answered with an empty text. FailureText
// gives the text a frame answers a thrown failure with.
// Threads: any.
#pragma once

#include <string>

#include "common/errors/exceptions.h"
#include "common/log/logger.h"
#include "common/text/log_text.h"
#include "database/sql/filter.h"

class CCodeRefusal : public CTavException {
 public:
  explicit CCodeRefusal(ResultCode code) : CTavException(code) {}
};

// The reply text of a failure a hook threw: a refusal's table text; the
// exception's own text; empty for a bare result code (an exception made
// from its code alone).
inline std::string FailureText(const CTavException& failure) {
  if (dynamic_cast<const CCodeRefusal*>(&failure) != nullptr) return failure.what();
  const std::string text = failure.what();
  return text == CTavException(failure.GetCode()).what() ? std::string() : text;
}

// The reply text of a failure of a request that reads or deletes by an
// operator's filter: when the filter was refused, what was wrong with it
// (and an Error line saying so); otherwise FailureText.
inline std::string FailureText(const CTavException& failure, const tav::db::FilterRefusalNote& note,
                               const CLogHandle& log) {
  if (!note.Refused()) return FailureText(failure);
  const std::string text = "Filter '" + note.Text() + "' refused: " + note.Why();
  log.Error("Filter '%1' refused: %2", LogSafeText(note.Text()), LogSafeText(note.Why()));
  return text;
}
