// Client resynchronisation: on every tick of the network module the
// changes that other writers made to the shared database since the last
// check (the revision log, less this process's own changes) are told to
// every connected operator as the kind of data to read again, one notice
// per kind and check.
#include <algorithm>
#include <vector>

#include "common/errors/exceptions.h"
#include "objects/lists/document_lists.h"
#include "objects/revision/revision.h"
#include "objects/revision/revision_state.h"
#include "server/brasko_app.h"
#include "transport/connection_pool.h"
#include "transport/message_types.h"

uint32_t RevisionNoticeValue(uint32_t signal) {
  switch (signal) {
    case trs::eChangeAgrStatusQuery:
    case trs::eInsertAgrQuery:
    case trs::eUpdateAgrQuery:
    case trs::eDeleteAgrQuery:
    case trs::eArchiveAgrPutQuery:
    case trs::eArchiveAgrGetQuery:
    case trs::eChangeAmdStatusQuery:
    case trs::eInsertAmdQuery:
    case trs::eUpdateAmdQuery:
    case trs::eDeleteAmdQuery:
      return trs::eAgrsQuery;
    case trs::eChangeFreedocStatusQuery:
    case trs::eInsertFreedocQuery:
    case trs::eUpdateFreedocQuery:
    case trs::eDeleteFreedocQuery:
    case trs::eArchiveFreedocPutQuery:
    case trs::eArchiveFreedocGetQuery:
      return trs::eFreedocsQuery;
    case trs::eDeleteTradesQuery:
      return trs::eUpdateTradesNotify;
    case trs::eUpdatePartQuery:
      return trs::eUpdatePartNotify;
    case trs::eUpdateIssueQuery:
      return trs::eUpdateIssueNotify;
    case trs::eUpdateCountryQuery:
      return trs::eUpdateCountryNotify;
    default:
      break;
  }
  // The handbooks whose insert, update and delete share one notice.
  struct Range {
    uint32_t first;
    uint32_t last;
    uint32_t notice;
  };
  static constexpr Range kRanges[] = {
      {trs::eInsertCurrencyQuery, trs::eDeleteCurrencyQuery, trs::eUpdateCurrencyNotify},
      {trs::eInsertBankQuery, trs::eDeleteBankQuery, trs::eUpdateBankNotify},
      {trs::eInsertDepoQuery, trs::eDeleteDepoQuery, trs::eUpdateDepoNotify},
      {trs::eInsertClientQuery, trs::eDeleteClientQuery, trs::eUpdateClientNotify},
      {trs::eInsertClientAgrQuery, trs::eDeleteClientAgrQuery, trs::eUpdateClientAgrNotify},
      {trs::eInsertBankAccQuery, trs::eDeleteBankAccQuery, trs::eUpdateBankAccNotify},
      {trs::eInsertDepoAccQuery, trs::eDeleteDepoAccQuery, trs::eUpdateDepoAccNotify},
      {trs::eInsertSchemaQuery, trs::eDeleteSchemaQuery, trs::eUpdateSchemaNotify},
      {trs::eInsertStationQuery, trs::eDeleteStationQuery, trs::eUpdateStationNotify},
  };
  for (const Range& r : kRanges)
    if (signal >= r.first && signal <= r.last) return r.notice;
  return 0;
}

ResultCode CBraskoApp::OnSysRevisionCheck(const CSignalSource*, uint32_t, IData*) {
  tav::CRevisionState& state = tav::CRevisionState::Instance();
  try {
    // Another process may have started a new life of the sequence since:
    // the end of the old life is read first, then the new one from its
    // start.
    tav::CCurrentRevision database;
    if (database.Read() && database.GetData() && database.GetData()->GetData()) state.SetLifenum(database.GetLifenum());
    const tav::CRevisionState::EndedLife ended = state.TakeEndedLife();
    const tavdata::CCurrentRevisionStruct current = state.GetCurrent();
    const tav::CRevisionState::Taken own = state.TakeOwnChanges();
    std::string not_in;
    for (int32_t revision : own.revisions) {
      if (!not_in.empty()) not_in += ",";
      not_in += std::to_string(revision);
    }
    // The kinds of data changed, each once in the order first seen: one
    // notice per kind, however many rows name it.
    std::vector<uint32_t> kinds;
    // The changes of one life since the revision; the highest one seen.
    auto collect = [&](int32_t since, int32_t lifenum) {
      int32_t highest = since;
      tav::CRevisionList list;
      if (list.LoadChanges(since, not_in, lifenum)) {
        IData* rows = list.GetData();
        const auto* row = static_cast<const tavdata::CRevisionStruct*>(rows->GetData());
        const uint32_t count = rows->GetSize() / sizeof(tavdata::CRevisionStruct);
        for (uint32_t i = 0; i < count; ++i) {
          const uint32_t value = RevisionNoticeValue(static_cast<uint32_t>(row[i].signal));
          if (value && std::find(kinds.begin(), kinds.end(), value) == kinds.end()) kinds.push_back(value);
          if (row[i].revision > highest) highest = row[i].revision;
        }
      }
      return highest;
    };
    if (ended.ended) (void)collect(ended.revision, ended.lifenum);
    const int32_t highest = collect(current.revision, current.lifenum);
    for (uint32_t value : kinds)
      (void)CConnectionPool::Instance()->BroadcastLongNotice(trs::eSysRevisionCheck, static_cast<int32_t>(value));
    state.SetRevision(std::max(highest, own.highest));
  } catch (const CTavException&) {
    return E_FAIL;
  }
  return 0;
}
