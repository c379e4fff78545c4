/*
 * Serves the REST requests for handbooks, parameters and agreements: a handler checks what came
 * in, packs it as a text or record payload and hands it to RunQuery, which posts it to the main
 * thread's queue and waits for the reply. RunQuery keeps two kinds of failure apart: those before
 * posting are thrown, and the handler answers them as not run; those reported while waiting it
 * answers itself. The payload's reference goes to RunQuery with the call, so a handler does not
 * release it afterwards. Handlers catch Poco::Exception ahead of std::exception, its base, because
 * Poco's what() gives only the exception's name while the detail is in displayText().
 */
#include "rest/resources.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/TextConverter.h>
#include <Poco/TextEncoding.h>
#include <Poco/Timespan.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/errors/exceptions.h"
#include "common/records/records.h"
#include "common/text/log_text.h"
#include "json/doc_status.h"
#include "rest/rest_bridge.h"
#include "transport/message_types.h"

namespace tav::rest {

namespace {

// A number by the rules of a conversion to a 32-bit long.
int32_t ReadId(const std::string& text) {
  // Leading blanks and a sign are accepted, as strtoll accepts them; anything after the digits is
  // refused. So " -5" gives -5, "12a" is a wrong id, "" is an invalid argument and "2147483648" is
  // out of range. The range is tested before the tail, so "2147483648a" is reported as out of
  // range too.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would be taken for ERANGE.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin) throw std::invalid_argument("invalid stol argument");
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stol argument out of range");
  if (*end != '\0') throw std::invalid_argument("Wrong id value");
  return int32_t(value);
}

// Compares against plain ASCII ranges, so the process locale plays no part. An empty text passes,
// since there is no character to refuse.
bool IsIdentifier(const std::string& text) {
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A text literal that no value can leave.
std::string Quoted(const std::string& text) {
  // Doubles each quote inside the text, so that the closing one added last is the one that ends
  // the literal: O'Neil becomes 'O''Neil'.
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The first condition goes in bare and later ones get " AND " before them, so callers can add
// optional conditions without knowing which came first.
void AndJoin(std::string& filter, const std::string& condition) {
  if (!filter.empty()) filter += " AND ";
  filter += condition;
}

// An exception's text as a client may read it (a POST's reason phrase):
// the display text, except where the library's own message names C++
// types (a bad cast names the types it converts between, a failed
// allocation its class).
std::string ClientText(const Poco::Exception& e) {
  // The name alone is kept for a bad cast, with a fixed text after it. The overload is picked by
  // the static type at the catch, so a Poco exception caught as std::exception would miss this
  // test and lose its message.
  if (dynamic_cast<const Poco::BadCastException*>(&e) != nullptr) return std::string(e.name()) + ": not a JSON object";
  return e.displayText();
}

std::string ClientText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "out of memory";
  return e.what();
}

// The field is zeroed whole and at most size - 1 bytes are copied, so it ends in a NUL and no old
// bytes stay behind the text. An 8-byte field takes the first 7 bytes of a longer text, without
// any error, so callers check lengths beforehand. The size must be at least 1, or size - 1 wraps
// round.
void CopyField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

std::string ConvertText(const std::string& text, const std::string& from, const std::string& to) {
  // Names are compared as spelled and before any lookup: equal names return the text even if the
  // library does not know them, while names that differ only in case go through a conversion.
  if (from == to) return text;
  Poco::TextEncoding& source = Poco::TextEncoding::byName(from);
  Poco::TextEncoding& target = Poco::TextEncoding::byName(to);
  Poco::TextConverter converter(source, target, '?');
  std::string out;
  converter.convert(text, out);
  return out;
}

// The caller receives the payload with its reference and must pass it on or release it. An empty
// text still gives a payload of one byte, the NUL.
IData* MakeTextPayload(const std::string& text) {
  auto* payload = new CData<tavdata::CStringStruct>();
  const uint32_t n = uint32_t(text.size() + 1);
  if (Failed(payload->Allocate(n))) {
    payload->Release();
    throw std::length_error("text payload too large");
  }
  std::memcpy(payload->GetData(), text.c_str(), n);
  return payload;
}

bool BaseTAVISResource::AnswersTaken() {
  // Without a watch or a socket there is nothing to measure, so the request goes on.
  if (Watched() == nullptr || WatchedSocket().impl() == nullptr) return true;
  const int fd = WatchedSocket().impl()->sockfd();
  auto within = [fd] {
    int unsent = 0;
    // SIOCOUTQ tells how many bytes are still in the socket's send queue. If the question itself
    // fails, the answer counts as within the bound, so the request is not held up for it.
    return ::ioctl(fd, SIOCOUTQ, &unsent) != 0 || size_t(unsent) <= kRestUnsentBound;
  };
  // The usual case leaves here, before a send deadline is set up for a wait that is not needed.
  if (within()) return true;
  // Waits as an answer's write does: under the send deadline, counted with
  // the heads.
  const RequestHeadWatch::Scope sending(Watched(), WatchedSocket(), RequestHeadWatch::Scope::kSend);
  // The loop has no count of its own. It ends when the queue has shrunk enough or when poll
  // reports the connection gone, which is how the send deadline set above gets through to it.
  for (;;) {
    if (within()) return true;
    // Looks again every 50 ms (the socket says when it has room, not when
    // its client has taken what it holds); wakes at once when the
    // connection is cut.
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 50) < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
}

// Takes over the payload's reference: the early exits below release it, and Post takes it on. That
// is why the handlers leave it alone even when this throws. The steps run from waiting for the
// client, through the time check and Open, to Post; after Post a failure may no longer be told to
// the client as a plain "not run" unless the error says so.
void BaseTAVISResource::RunQuery(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                 uint32_t code, IData* payload, const std::string& look) {
  // A client that does not take its answers posts nothing more to the main
  // thread; its connection ends with the send deadline.
  if (!AnswersTaken()) {
    if (payload != nullptr) payload->Release();
    throw Poco::Net::NetException("The client does not take its answers");
  }
  // The login or session check has taken its part of the bound.
  const uint32_t bound = App()->RestReplyTimeoutMs();
  // The time already used counts against the bound: with a bound of 30000 ms and 12000 ms spent,
  // the query gets 18000 ms. A request with nothing left is refused here, which also keeps the
  // unsigned subtraction below from wrapping round.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Spent()).count();
  if (spent >= int64_t(bound)) {
    if (payload != nullptr) payload->Release();
    SendServiceUnavailable(response, "answer", NotTakenUpText());
    return;
  }
  // The waiting step only records how it ended. The answer is sent after the inner block closes,
  // when the query object has been destroyed and no longer works with the response.
  enum class End { kAnswered, kNotRun, kUnfinished, kFailed } end = End::kAnswered;
  std::string failure;
  {
    CRestQuery query(Log(), bound - uint32_t(std::max<int64_t>(0, spent)), App()->RestRunningWaitMs(), bound);
    query.Watch(Watched(), WatchedSocket());
    try {
      // A failure to open comes before the payload is posted, so it is released here and the
      // exception goes on to the handler, which answers 503.
      query.Open(App()->RestQueue(), request, response);
    } catch (...) {
      if (payload != nullptr) payload->Release();
      throw;
    }
    // What fails before this returns was not run.
    query.Post(code, payload, Turn());
    // From here the main thread may have run it.
    try {
      query.WaitReply();
    } catch (const RestRequestUnfinished& e) {
      Log().Error("%1: its outcome is not known yet", e.what());
      end = End::kUnfinished;
    } catch (const CTavException& e) {
      // This code is the one error from the wait that is taken as "never run", so it alone leads
      // to a 503 that invites another try. Other codes become kFailed, because running cannot be
      // ruled out for them.
      if (e.GetCode() == E_Q_ERROR_CONNABORTED) {
        Log().Error("REST request not answered: %1", e.what());
        end = End::kNotRun;
      } else {
        failure = e.what();
        end = End::kFailed;
      }
    } catch (const Poco::Exception& e) {
      failure = ClientText(e);
      end = End::kFailed;
    } catch (const std::exception& e) {
      failure = ClientText(e);
      end = End::kFailed;
    }
  }
  // The client still gets an answer, once the query has handed its objects
  // on; none says "try again" of a request the main thread may have run.
  switch (end) {
    case End::kNotRun:
      SendServiceUnavailable(response, "answer", NotTakenUpText());
      return;
    case End::kUnfinished:
      SendOutcomeNotKnown(response, UnfinishedText(look));
      return;
    case End::kFailed:
      // Once the head has gone out, no second status can follow it, so the failure goes to the log
      // only.
      if (response.sent()) {
        // Its head is out: the client sees the body cut short.
        Log().Error("REST answer not written whole: %1", failure);
        return;
      }
      // The look text is added after a space when there is one; requests that only read pass it
      // empty.
      SendOutcomeNotKnown(response, "The outcome is not known: the request was handed to the server, and its answer "
                                    "could not be written (" + failure + ")." + (look.empty() ? "" : " " + look));
      return;
    case End::kAnswered:
      // Its reply could not be written at all.
      if (!response.sent())
        SendOutcomeNotKnown(response, "The outcome is not known: the request was handed to the server, and its "
                                      "answer could not be written." + (look.empty() ? "" : " " + look));
      return;
  }
}

std::string BaseTAVISResource::NotTakenUpText() const {
  // Names the full bound, not the shorter wait given to the query, because the time used before
  // posting is part of it.
  return "The server did not take the request up within " + SecondsText(App()->RestReplyTimeoutMs()) +
         ": it was not run; try again later";
}

std::string BaseTAVISResource::UnfinishedText(const std::string& look) const {
  // A request that was begun has had both limits, so their sum is named: 30000 ms and 60000 ms are
  // told as 90000 ms in seconds.
  const std::string within = SecondsText(App()->RestReplyTimeoutMs() + App()->RestRunningWaitMs());
  // An empty look doubles as the mark of a request that only reads. A handler that changes data
  // must pass a text, or its client is told that nothing changed and that it may send the request
  // again.
  if (look.empty())
    return "The server began the request and did not finish it within " + within +
           ": it only reads, so it changed nothing and may be sent again";
  return "The outcome is not known yet: the server began the request and did not finish it within " + within +
         ", so it may still be stored. " + look;
}

// Only for failures that came before the request was posted, since the text invites the client to
// try again. The cause goes to the client as well, so callers pass it through ClientText first.
void BaseTAVISResource::AnswerNotRun(Poco::Net::HTTPServerResponse& response, const std::string& text) {
  SendServiceUnavailable(response, "not run: " + text, "The request was not run (" + text + "): try again later");
}

void BaseTAVISResource::SendAllow(Poco::Net::HTTPServerResponse& response, const char* allow, bool json) {
  // Stands before the first write and lives until after the flush, so the send deadline covers the
  // whole answer.
  const RequestHeadWatch::Scope sending(Watched(), WatchedSocket(), RequestHeadWatch::Scope::kSend);
  response.set("Allow", allow);
  if (json) response.setContentType("application/json");
  response.setContentLength(0);
  response.send().flush();
}

// ---- handbooks, refreshes, parameters ---------------------------------------

std::string DictionaryResource::BuildFilter() const {
  // The id applies to every handbook, the isin only to "issues". For that handbook, id=007 and
  // isin=AB12 give: id = 7 AND isin = 'AB12'. The id is written anew from the parsed number, so
  // nothing of its original spelling reaches the filter.
  std::string filter;
  if (const auto id = Parameter("id"))
    filter = "id = " + std::to_string(ReadId(ConvertText(*id, rest_code_page_, record_code_page_)));
  if (name_ == "issues") {
    if (const auto isin = Parameter("isin")) {
      const std::string value = ConvertText(*isin, rest_code_page_, record_code_page_);
      // Tested after the conversion on purpose: a character the record code page lacks has become
      // "?" by now, which is not an identifier character, so the value is refused instead of
      // searched for in a changed form.
      if (!IsIdentifier(value)) throw std::invalid_argument("Wrong id value");
      AndJoin(filter, "isin = " + Quoted(value));
    }
  }
  return filter;
}

void DictionaryResource::handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  std::string filter;
  // Building the filter has its own try because its failures are the client's and get a 400 with
  // an empty text. Failures in the second try are answered as not run, with 503.
  try {
    filter = BuildFilter();
  } catch (const Poco::Exception& e) {
    Log().Error("REST handler DictionaryResource: Poco::Exception: %1", e.displayText());
    SendBadRequest(response, {});
    return;
  } catch (const std::exception& e) {
    Log().Error("REST handler DictionaryResource: std::exception while parsing parameter: %1", e.what());
    SendBadRequest(response, {});
    return;
  }
  try {
    // Without conditions the payload is an object with no data allocated, not an empty text.
    RunQuery(request, response, list_code_,
             filter.empty() ? new CData<tavdata::CStringStruct>() : MakeTextPayload(filter), {});
  } catch (const Poco::Exception& e) {
    Log().Error("REST handler DictionaryResource: Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("REST handler DictionaryResource: std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void DictionaryResource::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "GET, OPTIONS", true);
}

void DictRefreshResource::handle_post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  try {
    // A refresh needs no payload, as the code alone names the handbook. It is not a mere read, so
    // it passes a look text.
    RunQuery(request, response, refresh_code_, nullptr,
             "Look at the handbook's last request (GET /dicts/" + LogSafeText(name_) +
                 "/refresh) before asking for it again.");
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void DictRefreshResource::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "POST, OPTIONS", false);
}

void SysResource::handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  try {
    // The parameter's name is the whole payload; the empty look marks the request as one that only
    // reads.
    RunQuery(request, response, trs::eGetParamQuery, MakeTextPayload(name_), {});
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void SysResource::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "GET, OPTIONS", true);
}

// ---- agreements ----------------------------------------------------------------

std::string BuildAgreementFilter(const std::string& key, const std::optional<Poco::DateTime>& date,
                                 const std::string& status) {
  std::string filter;
  if (!key.empty()) AndJoin(filter, "agrnum = " + Quoted(key));
  if (date) {
    const Poco::DateTime start = *date;
    // The span runs 23:59:59.999 from the given moment, so it matches a calendar day only if the
    // date stands at midnight. The format writes whole seconds: midnight gives the bounds 00:00:00
    // and 23:59:59 of that day.
    const Poco::DateTime end = start + Poco::Timespan(0, 23, 59, 59, 999000);
    AndJoin(filter,
            "modify_time >= " + Quoted(Poco::DateTimeFormatter::format(start, Poco::DateTimeFormat::ISO8601_FORMAT)) +
                " AND modify_time <= " +
                Quoted(Poco::DateTimeFormatter::format(end, Poco::DateTimeFormat::ISO8601_FORMAT)));
  }
  // The name is turned into its numeric code, so this condition carries no quotes.
  if (!status.empty()) AndJoin(filter, "status = " + std::to_string(tav::json::DocStatusFromName(status)));
  return filter;
}

void AgreementListResource::handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  // A key given to the constructor wins; the agrnum query parameter is looked at only when there
  // is none.
  std::string key = key_;
  if (key.empty())
    if (const auto value = Parameter("agrnum")) key = *value;
  try {
    // With no key, date or status the filter is empty, and the payload is still sent as a text of
    // one NUL byte.
    RunQuery(request, response, trs::eAgrsQuery, MakeTextPayload(BuildAgreementFilter(key, date_, status_)), {});
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void AgreementListResource::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "GET, OPTIONS", true);
}

void AgreementResource::RunText(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                uint32_t code, const std::string& look) {
  // Checked before the payload is made, so that a number the record cannot hold is a 400 and not a
  // 503. 16 bytes pass, 17 do not.
  if (id_.size() > kMaxIdLength) {
    SendBadRequest(response, "agreement number too long");
    return;
  }
  try {
    RunQuery(request, response, code, MakeTextPayload(id_), look);
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void AgreementResource::handle_get(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  RunText(request, response, trs::eReadAgrQuery, {});
}

void AgreementResource::handle_delete(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  // The log-safe form is for the text shown to the client; the payload carries id_ itself.
  const std::string id = LogSafeText(id_);
  RunText(request, response, trs::eDeleteAgrQuery,
          "Look for agreement " + id + " (GET /docs/agreement/" + id +
              ") before deleting it again: if it is no longer there, it was deleted.");
}

void AgreementResource::RunRecord(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                  uint32_t code, bool update) {
  // Only an update writes id_ into the record, so only then is its length checked.
  if (update && id_.size() > kMaxIdLength) {
    SendBadRequest(response, "agreement number too long");
    return;
  }
  const Poco::Net::MediaType type(request.getContentType());
  // The charset serves the log line only; the parser gets the body's bytes as they came. A charset
  // the library does not know can still end the request with 400, because the conversion for the
  // log throws inside the same try.
  const std::string charset = type.hasParameter("charset") ? type.getParameter("charset") : rest_code_page_;
  const bool text_type =
      (Poco::icompare(type.getType(), "text") == 0 && Poco::icompare(type.getSubType(), "plain") == 0) ||
      (Poco::icompare(type.getType(), "application") == 0 && Poco::icompare(type.getSubType(), "json") == 0);
  // A length must be announced, so a chunked body without one is refused, and it must lie between
  // 1 and 1048576 bytes. This is settled before any of the body is read.
  if (!request.hasContentLength() || request.getContentLength64() <= 0 || request.getContentLength64() > kMaxBodySize ||
      !text_type) {
    SendBadRequest(response, {});
    return;
  }
  // The body is read, parsed and made a record first: a body the record
  // cannot come from is the client's fault, answered 400 at once (the
  // parser's message for a text that does not read; for a POST the display
  // text of any other refusal, a PUT an empty text; never a type name of
  // the program), and nothing is posted.
  IData* record = nullptr;
  try {
    const std::string body = ReadBody(request);
    // The log takes a bounded, log-safe head of the body.
    const bool cut = body.size() > kMaxLoggedBody;
    Log().Info("JSON content:\n%1\n",
               LogSafeText(ConvertText(body.substr(0, kMaxLoggedBody), Poco::toLower(charset), record_code_page_)) +
                   (cut ? "..." : ""));
    Poco::Dynamic::Var value;
    // Whatever Poco error the parser raises leaves here as a JSONException, so its message reaches
    // the client for a PUT as well; the general handler below would send a PUT an empty text. A
    // JSONException is passed on unchanged, or its name would appear twice in the text.
    try {
      Poco::JSON::Parser parser;
      value = parser.parse(body);
    } catch (const Poco::JSON::JSONException&) {
      throw;
    } catch (const Poco::Exception& e) {
      // A number out of range and the like: the parser's own refusal.
      throw Poco::JSON::JSONException(e.displayText());
    }
    auto* made = new CData<tavdata::CAgreementStruct>();
    try {
      made->FromJson(value);
      if (made->GetData() == nullptr) ThrowResult(E_OUTOFMEMORY);
      // For an update the number in the path replaces the one in the body, so the address decides
      // which agreement changes. A new agreement keeps the number from its body.
      if (update)
        CopyField(static_cast<tavdata::CAgreementStruct*>(made->GetData())->agrnum,
                  sizeof(tavdata::CAgreementStruct::agrnum), id_);
    } catch (...) {
      made->Release();
      throw;
    }
    // Set only once the record is complete. A failure before this has already released it, so the
    // handlers below have nothing to free.
    record = made;
  } catch (const Poco::JSON::JSONException& e) {
    Log().Error(update ? "Poco::JSON::JSONException %1" : "Poco::JSON::JSONException: %1", e.displayText());
    SendBadRequest(response, e.displayText());
    return;
  } catch (const Poco::Exception& e) {
    Log().Error(update ? "Poco::Exception %1" : "Poco::Exception: %1", e.displayText());
    SendBadRequest(response, update ? std::string() : ClientText(e));
    return;
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    SendBadRequest(response, update ? std::string() : ClientText(e));
    return;
  }
  const std::string id = LogSafeText(id_);
  // From here the body is known to be good, so failures turn from 400 into 503.
  try {
    // An update can be checked under its own number. A creation has no id in the path, so its
    // client is sent to the list.
    RunQuery(request, response, code, record,
             update ? "Look at agreement " + id + " and its status (GET /docs/agreement/" + id +
                          ") before sending the change again: the change may be stored."
                    : std::string("Look for the new agreement in the list of agreements (GET /docs/agreements) "
                                  "before creating it again: if it is there, it was stored."));
  } catch (const Poco::Exception& e) {
    Log().Error(update ? "Poco::Exception %1" : "Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

std::string AgreementResource::ReadBody(Poco::Net::HTTPServerRequest& request) const {
  // The whole body within its deadline (the watch ends a connection whose
  // body does not come); the text grows with what arrives, never with the
  // length announced.
  const RequestHeadWatch::Scope reading(Watched(), WatchedSocket(), RequestHeadWatch::Scope::kBody);
  // The caller has already refused larger lengths; the cap keeps this method bounded by itself.
  const std::streamsize announced = std::min<std::streamsize>(request.getContentLength64(), kMaxBodySize);
  std::string body;
  char piece[16384];
  std::istream& in = request.stream();
  while (std::streamsize(body.size()) < announced) {
    // Asks for no more than what is left of the announced length: a body of 20000 bytes is read as
    // 16384 and then 3616.
    in.read(piece, std::min<std::streamsize>(sizeof piece, announced - std::streamsize(body.size())));
    const std::streamsize got = in.gcount();
    // A last short read still delivers its bytes through gcount. Only a read that brings nothing
    // ends the loop early, and the length test below then refuses the body.
    if (got <= 0) break;
    body.append(piece, size_t(got));
  }
  // A body cut short is not the body announced.
  if (std::streamsize(body.size()) < announced) throw Poco::Net::MessageException("Incomplete request body");
  return body;
}

void AgreementResource::handle_post(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  RunRecord(request, response, trs::eInsertAgrQuery, false);
}

void AgreementResource::handle_put(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  RunRecord(request, response, trs::eUpdateAgrQuery, true);
}

void AgreementResource::handle_options(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "GET, POST, PUT, DELETE, OPTIONS", true);
}

void AgreementSignaturesResource::handle_get(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
  if (id_.size() > kMaxIdLength) {
    SendBadRequest(response, "object number too long");
    return;
  }
  try {
    auto* payload = new CData<tavdata::CSignatureAttributeStruct>();
    // Until RunQuery is called the payload belongs to this method, so a failed allocation releases
    // it before throwing.
    if (Failed(payload->Allocate(kDefaultRecordSize))) {
      payload->Release();
      ThrowResult(E_OUTOFMEMORY);
    }
    auto* record = static_cast<tavdata::CSignatureAttributeStruct*>(payload->GetData());
    // The query takes a type and a number together; the type says that the number is an
    // agreement's.
    record->obj_type = uint8_t(trs::dtAgreement);
    // A number longer than the field would be cut without an error, so kMaxIdLength must stay
    // below the field's size if either is changed.
    CopyField(record->obj_num, sizeof record->obj_num, id_);
    RunQuery(request, response, trs::eGetSignatureAttributesQuery, payload, {});
  } catch (const Poco::Exception& e) {
    Log().Error("Poco::Exception: %1", e.displayText());
    AnswerNotRun(response, ClientText(e));
  } catch (const std::exception& e) {
    Log().Error("std::exception: %1", e.what());
    AnswerNotRun(response, ClientText(e));
  }
}

void AgreementSignaturesResource::handle_options(Poco::Net::HTTPServerRequest&,
                                                 Poco::Net::HTTPServerResponse& response) {
  SendAllow(response, "GET, OPTIONS", true);
}

}  // namespace tav::rest
