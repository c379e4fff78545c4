/*
 * Answers operators' requests for lists by turning a filter text or the lock manager's state into
 * rows and sending a single reply. Table lists run in two ways: Execute hands the whole request to
 * the shared LoadAndReply frame, while Slice is called repeatedly and keeps its progress in slice_
 * and condition_ until it returns false. Both ways take the condition from the virtual
 * Condition(), where the freedoc lists add the restriction built here by RestrictFreedocFilter.
 * The locked-document lists use no condition: their Load copies a lock map into a block of
 * fixed-size rows, and needs locks_ set before any of the map accessors is called.
 */
#include "requests/lists/list_query.h"

#include <cctype>
#include <exception>

#include "common/text/cp1251.h"
#include "database/sql/dialect.h"
#include "database/sql/filter.h"
#include "objects/users/profile.h"
#include "requests/frame/load_reply.h"

using namespace tav::literals;

void CGetListQuery::Execute() { LoadAndReply(*this, Log(), true); }

// The payload text is stored as it came and nothing may act on it yet: CNumberListQuery passes a
// null payload here and then overwrites filter_ with its own agrnum comparison.
CReadListQuery::CReadListQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CGetListQuery(source, cookie), filter_(PayloadText(payload)) {}

// Condition() is virtual, so a freedoc list loads with its rights restriction here too. The string
// it returns lives until the end of the statement, which keeps the c_str() pointer valid
// throughout the call.
void CReadListQuery::Load() { (void)GetList()->Load(Condition().c_str()); }

// A false result means the reply, good or bad, has been made, and the caller must not step the
// request again. After a refused right, for instance, slice_ has not reached LoadSlice, so another
// call would log the receipt and check the rights once more.
bool CReadListQuery::Slice() {
  const bool first = !slice_.started;
  if (first) LogReceived();
  // Declared outside the try block because the handler below reads it: a local of the block would
  // already be destroyed by then.
  const tav::db::FilterRefusalNote filter;
  try {
    if (first) {
      // The right is checked before the condition is built and before any row is read, so a
      // refusal goes straight to the error reply.
      CheckRights();
      // Kept for the whole request, so the later slices continue with the same text. A freedoc
      // condition depends on the operator's rights, and asking again between slices could change
      // the selection halfway.
      condition_ = Condition();
    }
    GetList()->LoadSlice(condition_.c_str(), slice_, ListSliceRows());
    if (!slice_.done) return true;
    // Still inside the try block, so an exception thrown while the reply is being made also ends
    // in an error reply.
    ReplyOk();
  } catch (const CTavException& e) {
    // A CTavException keeps its own code in the reply; the handler after it has only the text of
    // what() to pass on.
    ReplyError(e.GetCode(), FailureText(e, filter, Log()));
  } catch (const std::exception& e) {
    ReplyFailed(e.what());
  }
  return false;
}

// ---- the members and their log lines ---------------------------------------------

#define TAV_LIST_TEXTS(Name, Archive, Received, Satisfied, NotSatisfied) \
  Name::Name(const CSignalSource* source, uint32_t cookie, IData* payload) \
      : Base(source, cookie, payload, Archive, SRequestTexts{Received, Satisfied, NotSatisfied}) {}

// Each use defines one constructor; true as the second argument makes the base call UseArchiveDb
// on the list. The placeholders must match the LogLine of the class's frame: a CTableListQuery
// passes only the login as %1, a CNumberListQuery passes the document number as %1 and the login
// as %2.
TAV_LIST_TEXTS(CArchiveAgrsQuery, true, "Получен запрос на список архивных договоров от пользователя %1."_cp,
               "Запрос на список архивных договоров удовлетворен."_cp,
               "Запрос на список архивных договоров не удовлетворен."_cp)
TAV_LIST_TEXTS(CAmendmentsQuery, false, "Получен запрос на список допсоглашений к договору [%1] от пользователя %2."_cp,
               "Запрос на список допсоглашений к договору [%1] удовлетворен."_cp,
               "Запрос на список допсоглашений к договору [%1] не удовлетворен."_cp)
TAV_LIST_TEXTS(CArchiveAmendmentsQuery, true,
               "Получен запрос на список допсоглашений к архивному договору [%1] от пользователя %2."_cp,
               "Запрос на список допсоглашений к архивному договору [%1] удовлетворен."_cp,
               "Запрос на список допсоглашений к архивному договору [%1] не удовлетворен."_cp)
TAV_LIST_TEXTS(CTradesQuery, false, "Получен запрос на список сделок от пользователя %1."_cp,
               "Запрос на список сделок удовлетворен."_cp, "Запрос на список сделок не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadPartsQuery, false, "Получен запрос на справочник Участников ЗУЛ от пользователя %1."_cp,
               "Запрос на справочник Участников ЗУЛ удовлетворен."_cp,
               "Запрос на справочник Участников ЗУЛ не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadIssuesQuery, false, "Получен запрос на справочник Ценных Бумаг от пользователя %1."_cp,
               "Запрос на справочник Ценных Бумаг удовлетворен."_cp,
               "Запрос на справочник Ценных Бумаг не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadSecurityIssuesQuery, false, "Получен запрос на справочник Выпусков ЦБ от пользователя %1."_cp,
               "Запрос на справочник Выпусков ЦБ удовлетворен."_cp,
               "Запрос на справочник Выпусков ЦБ не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadCountriesQuery, false, "Получен запрос на справочник Стран от пользователя %1."_cp,
               "Запрос на справочник Стран удовлетворен."_cp, "Запрос на справочник Стран не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadCurrenciesQuery, false, "Получен запрос на справочник Валют от пользователя %1."_cp,
               "Запрос на справочник Валют удовлетворен."_cp, "Запрос на справочник Валют не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadBanksQuery, false, "Получен запрос на справочник Банков от пользователя %1."_cp,
               "Запрос на справочник Банков удовлетворен."_cp, "Запрос на справочник Банков не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadStationsQuery, false, "Получен запрос на справочник станций от пользователя %1."_cp,
               "Запрос на справочник станций удовлетворен."_cp, "Запрос на справочник станций не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadDeposQuery, false, "Получен запрос на справочник Депозитариев от пользователя %1."_cp,
               "Запрос на справочник Депозитариев удовлетворен."_cp,
               "Запрос на справочник Депозитариев не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadClientsQuery, false, "Получен запрос на справочник Клиентов от пользователя %1."_cp,
               "Запрос на справочник Клиентов удовлетворен."_cp, "Запрос на справочник Клиентов не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadClientAgrQuery, false, "Получен запрос на таблицу Клиентских Договоров от пользователя %1."_cp,
               "Запрос на таблицу Клиентских Договоров удовлетворен."_cp,
               "Запрос на таблицу Клиентских Договоров не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadBankAccQuery, false, "Получен запрос на таблицу Банковских Счетов от пользователя %1."_cp,
               "Запрос на таблицу Банковских Счетов удовлетворен."_cp,
               "Запрос на таблицу Банковских Счетов не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadDepoAccQuery, false, "Получен запрос на таблицу Депозитарных Счетов от пользователя %1."_cp,
               "Запрос на таблицу Депозитарных Счетов удовлетворен."_cp,
               "Запрос на таблицу Депозитарных Счетов не удовлетворен."_cp)
TAV_LIST_TEXTS(CReadSchemaQuery, false, "Получен запрос на список расчетных схем от пользователя %1."_cp,
               "Запрос на список расчетных схем удовлетворен."_cp,
               "Запрос на список расчетных схем не удовлетворен."_cp)
TAV_LIST_TEXTS(CMessagesQuery, false, "Получен запрос на список сообщений от пользователя %1."_cp,
               "Запрос на список сообщений удовлетворен."_cp, "Запрос на список сообщений не удовлетворен."_cp)
TAV_LIST_TEXTS(CAgrHistoryQuery, false, "Получен запрос на историю договора %1 от пользователя %2."_cp,
               "Запрос на историю договора удовлетворен."_cp, "Запрос на историю договора не удовлетворен."_cp)
TAV_LIST_TEXTS(CArchiveAgrHistoryQuery, true, "Получен запрос на историю архивного договора %1 от пользователя %2."_cp,
               "Запрос на историю архивного договора удовлетворен."_cp,
               "Запрос на историю архивного договора не удовлетворен."_cp)
TAV_LIST_TEXTS(CFreedocHistoryQuery, false,
               "Получен запрос на историю договора свободного формата%1 от пользователя %2."_cp,
               "Запрос на историю договора свободного формата удовлетворен."_cp,
               "Запрос на историю договора свободного формата не удовлетворен."_cp)
TAV_LIST_TEXTS(CArchiveFreedocHistoryQuery, true,
               "Получен запрос на историю архивного договора свободного формата %1 от пользователя %2."_cp,
               "Запрос на историю архивного договора свободного формата удовлетворен."_cp,
               "Запрос на историю архивного договора свободного формата не удовлетворен."_cp)
#undef TAV_LIST_TEXTS

CFreedocsQuery::CFreedocsQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CFreedocListQuery(source, cookie, payload, false,
                        SRequestTexts{"Получен запрос на список договоров свободного формата от пользователя %1."_cp,
                                      "Запрос на список договоров свободного формата удовлетворен."_cp,
                                      "Запрос на список договоров свободного формата не удовлетворен."_cp}) {}

// Uses the same list type and reply code as CFreedocsQuery; the archive flag, the request code and
// the log texts make the difference. The rights restriction of Condition() applies to archived
// rows as well.
CArchiveFreedocsQuery::CArchiveFreedocsQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CFreedocListQuery(
          source, cookie, payload, true,
          SRequestTexts{"Получен запрос на список архивных договоров свободного формата от пользователя %1."_cp,
                        "Запрос на список архивных договоров свободного формата удовлетворен."_cp,
                        "Запрос на список архивных договоров свободного формата не удовлетворен."_cp}) {}

CUsersQuery::CUsersQuery(const CSignalSource* source, uint32_t cookie, IData* payload)
    : CTableListQuery(source, cookie, payload, false,
                      SRequestTexts{"Получен запрос на список пользователей от администратора %1."_cp,
                                    "Запрос на список пользователей удовлетворен."_cp,
                                    "Запрос на список пользователей не удовлетворен."_cp}) {}

// Replaces the view right check of the table lists. A request without a sink counts as having no
// right, and the null test has to stay first because the second operand dereferences the sink.
void CUsersQuery::CheckRights() {
  if (!GetSink() || !GetSink()->CheckAdminRight(false)) throw CCodeRefusal(E_ACCESSDENIED);
}

// ---- the freedoc kinds an operator may see ----------------------------------------

namespace {

// Whether the filter's parentheses close in order outside its string
// literals, with no comment or unterminated token: only such a text keeps
// its meaning inside the parentheses AsCondition puts around it. A text
// like "a = 1) OR (a = 2" would otherwise close them early and escape the
// restriction that follows.
bool WrapsSafely(const std::string& filter) {
  // Equal numbers of parentheses are not enough. In "a = 1) OR (a = 2" the depth drops to -1 at
  // the first ")" and the text is rejected, although it would end at 0.
  int depth = 0;
  for (const tav::db::SqlToken& t : tav::db::TokenizeSql(filter)) {
    // In "a = 1 --" the closing parenthesis added by AsCondition would become part of the comment;
    // an unterminated literal would swallow it in the same way.
    if (t.kind == tav::db::SqlToken::kComment || t.kind == tav::db::SqlToken::kUnterminated) return false;
    // Parentheses inside a string literal, as in name = 'a)', are data and do not count.
    if (t.kind != tav::db::SqlToken::kPunct) continue;
    for (char c : t.text) {
      if (c == '(') ++depth;
      if (c == ')' && --depth < 0) return false;
    }
  }
  // A depth above zero means an opening parenthesis was never closed, as in "(a = 1".
  return depth == 0;
}

// The filter as a condition that can take " AND " after it: a bare key
// value becomes the comparison with the key that the parser would make of
// it (a value written as one string literal keeps its quotes, any other
// one-word value is quoted as data); anything else goes in parentheses
// unchanged, so a text the parser refuses stays refused. Empty when the
// text cannot be wrapped.
std::string AsCondition(const std::string& filter) {
  if (tav::db::ClassifyWhereText(filter) == tav::db::kWhereKeyValue) {
    // The cast matters for text in an 8-bit code page: Cyrillic letters in cp1251 lie above 127,
    // and isspace is undefined for the negative values they have where char is signed. A text of
    // spaces alone ends with b == e and gives an empty value.
    size_t b = 0, e = filter.size();
    while (b < e && std::isspace(static_cast<unsigned char>(filter[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(filter[e - 1]))) --e;
    const std::string value = filter.substr(b, e - b);
    std::vector<tav::db::SqlToken> tokens;
    for (tav::db::SqlToken& t : tav::db::TokenizeSql(value))
      if (t.kind != tav::db::SqlToken::kSpace) tokens.push_back(std::move(t));
    // Tested before the one-word check, because a literal such as 'A 1' contains a space and would
    // fail it, and because SqlText would treat its quotes as part of the data.
    if (tokens.size() == 1 && tokens[0].kind == tav::db::SqlToken::kString) return "docnum = " + value;
    if (value.find_first_of(" \t\r\n(),") == std::string::npos && !value.empty())
      return "docnum = " + tav::SqlText(value);
  }
  // A text whose parentheses could close the ones put around it is no
  // condition the parser takes: it is left alone, so it stays refused and
  // cannot escape the restriction that would follow it.
  if (!WrapsSafely(filter)) return std::string();
  // AND binds tighter than OR: without the parentheses "a = 1 OR a = 2" followed by the
  // restriction would restrict only the second half.
  return "(" + filter + ")";
}

}  // namespace

// With the filter "a = 1 OR a = 2" and only the statement right missing, the result is "(a = 1 OR
// a = 2) AND ([type] IS NULL OR [type] NOT IN (2))".
std::string RestrictFreedocFilter(const std::string& filter, bool fk_agreements, bool fk_statements) {
  std::string hidden;
  if (!fk_agreements) hidden = "1";
  // The comma is added only after a first entry: with both rights missing the list is "1,2", with
  // only this one missing it is "2".
  if (!fk_statements) hidden += hidden.empty() ? "2" : ",2";
  if (hidden.empty()) return filter;
  // The NULL test is needed because NULL NOT IN (1) is unknown in SQL, not true, and rows without
  // a type would drop out of the list.
  const std::string restriction = "([type] IS NULL OR [type] NOT IN (" + hidden + "))";
  // Wrapping an empty filter would give "() AND ...", which is no condition.
  if (filter.empty()) return restriction;
  const std::string condition = AsCondition(filter);
  if (condition.empty()) return filter;
  return condition + " AND " + restriction;
}

// ---- locked documents -------------------------------------------------------------

CSysLockedQuery::CSysLockedQuery(const CSignalSource* source, uint32_t cookie)
    : CGetListQuery(source, cookie), rows_(std::make_unique<Rows>()) {}

void CSysLockedQuery::CheckRights() {
  if (!GetSink() || !GetSink()->CheckAdminRight(false)) throw CCodeRefusal(E_ACCESSDENIED);
}

void CSysLockedQuery::Load() {
  // Must come first: GetLockCount, LocksBegin and LocksEnd all read the map through this pointer,
  // which is null until now.
  locks_ = &CLockManager::Instance();
  // The block is sized from this count, while the loop below runs to the end of the map with no
  // check against it. The map must therefore not change between the two.
  const size_t count = GetLockCount();
  auto* block = new CData<tavdata::CALockedStruct>();
  const ResultCode allocated = block->Allocate(static_cast<uint32_t>(count * sizeof(tavdata::CALockedStruct)));
  if (Failed(allocated)) {
    // The block is still held by a raw pointer, so it has to be released before the throw.
    block->Release();
    ThrowResult(allocated);
  }
  rows_->SetData(block);
  // Gives up the reference held since new; from here on the block is reached only through rows_.
  block->Release();
  // Comes before the null check because a block of zero bytes may have no buffer, and having no
  // locks is an empty list, not a failure.
  if (count == 0) return;
  if (rows_->GetData() == nullptr || rows_->GetData()->GetData() == nullptr) ThrowResult(E_FAIL);
  auto* row = static_cast<tavdata::CALockedStruct*>(rows_->GetData()->GetData());
  // The row advances in the loop header, so the continue statements below still leave one row per
  // lock.
  for (auto it = LocksBegin(); it != LocksEnd(); ++it, ++row) {
    tav::CopyField(row->agrnum, sizeof row->agrnum - 1, it->first);
    // A lock without a holder, or with a holder whose login is not found, keeps its row with the
    // document number only.
    if (it->second == nullptr) continue;
    const std::optional<tavdata::CUserStruct> user = tav::Profile::Instance()->FindUser(it->second->GetUserName());
    if (!user) continue;
    // strnlen stops at the size of the array, so a name that fills its field without a terminating
    // zero is not read past the end.
    tav::CopyField(row->name, sizeof row->name - 1, std::string(user->name, strnlen(user->name, sizeof user->name)));
    tav::CopyField(row->fio, sizeof row->fio - 1, std::string(user->fio, strnlen(user->fio, sizeof user->fio)));
  }
}

void CLockedAgrsQuery::LogReceived() {
  Log().Info("Получен запрос на список заблокированных договоров от пользователя %1."_cp, LogSafeText(GetUserName()));
}
void CLockedAgrsQuery::LogSatisfied() { Log().Info("Запрос на список заблокированных договоров удовлетворен."_cp); }
// Written at error level, unlike the receipt and the success line, as LogLine does for the table
// lists.
void CLockedAgrsQuery::LogNotSatisfied() {
  Log().Error("Запрос на список заблокированных договоров не удовлетворен."_cp);
}

// Both locked lists share Load; they differ in the lock map, the codes and these log lines.
void CLockedFreedocsQuery::LogReceived() {
  Log().Info("Получен запрос на список заблокированных договоров свободного формата от пользователя %1."_cp,
             LogSafeText(GetUserName()));
}
void CLockedFreedocsQuery::LogSatisfied() {
  Log().Info("Запрос на список заблокированных договоров свободного формата удовлетворен."_cp);
}
void CLockedFreedocsQuery::LogNotSatisfied() {
  Log().Error("Запрос на список заблокированных договоров свободного формата не удовлетворен."_cp);
}
