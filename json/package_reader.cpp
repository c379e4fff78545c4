/*
 * Turns the text of a JSON package into a filled payload, with the record type chosen by the
 * message code. A sorted constant table maps the code to a pair of record description and creating
 * function, found by binary search. The reader then checks the envelope, creates the payload and
 * lets it fill itself from "data". A record whose tail does not fit reports the missing bytes by
 * an exception, and the reader enlarges the payload and fills it again within fixed limits. The
 * constant tables are the only data of this code that calls share.
 */
#include "json/package_reader.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "common/errors/exceptions.h"
#include "common/payload/record_json.h"
#include "common/records/records.h"
#include "json/record_mapping.h"

namespace tav::json {
namespace {

using namespace tavdata;
using Poco::JSON::Object;

// Packages nest a record at most a few levels deep; deeper text is refused
// before it can build a deep tree of values.
constexpr size_t kMaxJsonDepth = 32;

// What the reader needs to know of a record type at run time, with the type itself erased: its
// description, for the size limits, and a plain function that makes a new payload of it.
struct PayloadType {
  const RecordInfo* info;
  IData* (*create)();
};

// One constant per record type, so codes that carry the same record point to the same PayloadType.
// The lambda captures nothing and therefore converts to a plain function pointer, which lets the
// whole table be built at compile time. The caller of create must take ownership of the new
// object.
template <class X>
constexpr PayloadType NewPayload = {&InfoOf<X>(), [] { return static_cast<IData*>(new RData<X>()); }};

// One row of the code table. The type points to a NewPayload constant and is not null in any row,
// so a null from TypeOf can only mean that the code is not in the table.
struct CodeEntry {
  uint32_t code;
  const PayloadType* type;
};

// The message codes that carry a record, in ascending order; the codes of
// the test class (0x08...) have no names.
constexpr CodeEntry kCodes[] = {
    {0x01000001u, &NewPayload<CLoginStruct>},               // eLoginQuery
    {0x01000003u, &NewPayload<CStringStruct>},              // eGetParamQuery
    {0x01000004u, &NewPayload<CParamStruct>},               // eSetParamQuery
    {0x01000005u, &NewPayload<CLongStruct>},                // eParamStringQuery
    {0x01000006u, &NewPayload<CLoginStruct>},               // eLoginCertQuery
    {0x01000007u, &NewPayload<CSignatureAttributeStruct>},  // eGetSignatureAttributesQuery
    {0x01000008u, &NewPayload<CSignatureAttributeStruct>},  // eGetArchSignatureAttributesQuery
    {0x01010001u, &NewPayload<CStringStruct>},              // eAgrsQuery
    {0x01010002u, &NewPayload<CStringStruct>},              // eReadAgrQuery
    {0x01010003u, &NewPayload<CChangeStatusStruct>},        // eChangeAgrStatusQuery
    {0x01010004u, &NewPayload<CStringStruct>},              // eLockAgrQuery
    {0x01010005u, &NewPayload<CStringStruct>},              // eReleaseAgrQuery
    {0x01010006u, &NewPayload<CAgreementStruct>},           // eInsertAgrQuery
    {0x01010007u, &NewPayload<CAgreementStruct>},           // eUpdateAgrQuery
    {0x01010008u, &NewPayload<CStringStruct>},              // eDeleteAgrQuery
    {0x0101000Au, &NewPayload<CStringStruct>},              // eAgrHistoryQuery
    {0x0101000Bu, &NewPayload<CStringStruct>},              // eArchiveAgrPutQuery
    {0x0101000Cu, &NewPayload<CStringStruct>},              // eArchiveAgrGetQuery
    {0x0101000Du, &NewPayload<CStringStruct>},              // eArchiveAgrDeleteQuery
    {0x0101000Eu, &NewPayload<CStringStruct>},              // eArchiveAgrsQuery
    {0x0101000Fu, &NewPayload<CStringStruct>},              // eArchiveReadAgrQuery
    {0x01010010u, &NewPayload<CStringStruct>},              // eArchiveAgrHistoryQuery
    {0x01010011u, &NewPayload<CChangeExecStruct>},          // eChangeAgrExecQuery
    {0x01010012u, &NewPayload<CStringStruct>},              // eReadOriginAgrQuery
    {0x01010013u, &NewPayload<CStringStruct>},              // eArchiveReadOriginAgrQuery
    {0x01040001u, &NewPayload<CStringStruct>},              // eTradesQuery
    {0x01040002u, &NewPayload<CStringStruct>},              // eDeleteTradesQuery
    {0x01060003u, &NewPayload<CStringStruct>},              // eReadPartsQuery
    {0x01060004u, &NewPayload<CParticipantStruct>},         // eUpdatePartQuery
    {0x01070003u, &NewPayload<CStringStruct>},              // eReadIssuesQuery
    {0x01070004u, &NewPayload<CIssueStruct>},               // eUpdateIssueQuery
    {0x01080003u, &NewPayload<CStringStruct>},              // eReadCountriesQuery
    {0x01080004u, &NewPayload<CCountryStruct>},             // eUpdateCountryQuery
    {0x010A0003u, &NewPayload<CStringStruct>},              // eReadCurrenciesQuery
    {0x010A0005u, &NewPayload<CCurrencyStruct>},            // eUpdateCurrencyQuery
    {0x010B0003u, &NewPayload<CStringStruct>},              // eReadBanksQuery
    {0x010B0004u, &NewPayload<CBankStruct>},                // eInsertBankQuery
    {0x010B0005u, &NewPayload<CBankStruct>},                // eUpdateBankQuery
    {0x010B0006u, &NewPayload<CLongStruct>},                // eDeleteBankQuery
    {0x010C0003u, &NewPayload<CStringStruct>},              // eReadDeposQuery
    {0x010C0004u, &NewPayload<CDepoStruct>},                // eInsertDepoQuery
    {0x010C0005u, &NewPayload<CDepoStruct>},                // eUpdateDepoQuery
    {0x010C0006u, &NewPayload<CLongStruct>},                // eDeleteDepoQuery
    {0x010D0003u, &NewPayload<CStringStruct>},              // eReadClientsQuery
    {0x010D0004u, &NewPayload<CClientStruct>},              // eInsertClientQuery
    {0x010D0005u, &NewPayload<CClientStruct>},              // eUpdateClientQuery
    {0x010D0006u, &NewPayload<CLongStruct>},                // eDeleteClientQuery
    {0x010E0001u, &NewPayload<CStringStruct>},              // eReadClientAgrQuery
    {0x010E0002u, &NewPayload<CClientAgrStruct>},           // eInsertClientAgrQuery
    {0x010E0003u, &NewPayload<CClientAgrStruct>},           // eUpdateClientAgrQuery
    {0x010E0004u, &NewPayload<CLongStruct>},                // eDeleteClientAgrQuery
    {0x010F0001u, &NewPayload<CStringStruct>},              // eReadBankAccQuery
    {0x010F0002u, &NewPayload<CBankAccountStruct>},         // eInsertBankAccQuery
    {0x010F0003u, &NewPayload<CBankAccountStruct>},         // eUpdateBankAccQuery
    {0x010F0004u, &NewPayload<CLongStruct>},                // eDeleteBankAccQuery
    {0x01100001u, &NewPayload<CStringStruct>},              // eReadDepoAccQuery
    {0x01100002u, &NewPayload<CDepoAccountStruct>},         // eInsertDepoAccQuery
    {0x01100003u, &NewPayload<CDepoAccountStruct>},         // eUpdateDepoAccQuery
    {0x01100004u, &NewPayload<CLongStruct>},                // eDeleteDepoAccQuery
    {0x01110001u, &NewPayload<CStringStruct>},              // eReadSchemaQuery
    {0x01110004u, &NewPayload<CSchemaStruct>},              // eInsertSchemaQuery
    {0x01110005u, &NewPayload<CSchemaStruct>},              // eUpdateSchemaQuery
    {0x01110006u, &NewPayload<CLongStruct>},                // eDeleteSchemaQuery
    {0x01120001u, &NewPayload<CStringStruct>},              // eMessagesQuery
    {0x01120002u, &NewPayload<CStringStruct>},              // eMessageTxtQuery
    {0x01120003u, &NewPayload<CLongStruct>},                // eMessageQuery
    {0x01120004u, &NewPayload<CStringStruct>},              // eArchiveMessageTxtQuery
    {0x01120005u, &NewPayload<CLongStruct>},                // eArchiveMessageQuery
    {0x01130001u, &NewPayload<CStringStruct>},              // eTrashQuery
    {0x01130002u, &NewPayload<CStringStruct>},              // eDeleteTrashQuery
    {0x01130003u, &NewPayload<CLongStruct>},                // eTrashMessageQuery
    {0x01140001u, &NewPayload<CLongStruct>},                // eEventQuery
    {0x01140002u, &NewPayload<CLongStruct>},                // eArchiveEventQuery
    {0x01160001u, &NewPayload<CStringStruct>},              // eReadSecurityIssuesQuery
    {0x01170003u, &NewPayload<CStringStruct>},              // eReadStationsQuery
    {0x01170005u, &NewPayload<CStationStruct>},             // eUpdateStationQuery
    {0x011D0001u, &NewPayload<CStringStruct>},              // eAmendmentsQuery
    {0x011D0002u, &NewPayload<CChangeStatusStruct>},        // eChangeAmdStatusQuery
    {0x011D0003u, &NewPayload<CAmendmentStruct>},           // eInsertAmdQuery
    {0x011D0004u, &NewPayload<CAmendmentStruct>},           // eUpdateAmdQuery
    {0x011D0005u, &NewPayload<CStringStruct>},              // eDeleteAmdQuery
    {0x011D0006u, &NewPayload<CStringStruct>},              // eReadAmdQuery
    {0x011D000Au, &NewPayload<CStringStruct>},              // eArchiveAmendmentsQuery
    {0x011D000Bu, &NewPayload<CStringStruct>},              // eArchiveReadAmdQuery
    {0x011E0001u, &NewPayload<CStringStruct>},              // eFreedocsQuery
    {0x011E0002u, &NewPayload<CStringStruct>},              // eReadFreedocQuery
    {0x011E0003u, &NewPayload<CChangeStatusStruct>},        // eChangeFreedocStatusQuery
    {0x011E0004u, &NewPayload<CStringStruct>},              // eLockFreedocQuery
    {0x011E0005u, &NewPayload<CStringStruct>},              // eReleaseFreedocQuery
    {0x011E0006u, &NewPayload<CFreedocStruct>},             // eInsertFreedocQuery
    {0x011E0007u, &NewPayload<CFreedocStruct>},             // eUpdateFreedocQuery
    {0x011E0008u, &NewPayload<CStringStruct>},              // eDeleteFreedocQuery
    {0x011E000Au, &NewPayload<CStringStruct>},              // eFreedocHistoryQuery
    {0x011E000Bu, &NewPayload<CStringStruct>},              // eArchiveFreedocPutQuery
    {0x011E000Cu, &NewPayload<CStringStruct>},              // eArchiveFreedocGetQuery
    {0x011E000Du, &NewPayload<CStringStruct>},              // eArchiveFreedocDeleteQuery
    {0x011E000Eu, &NewPayload<CStringStruct>},              // eArchiveFreedocsQuery
    {0x011E000Fu, &NewPayload<CStringStruct>},              // eArchiveReadFreedocQuery
    {0x011E0010u, &NewPayload<CStringStruct>},              // eArchiveFreedocHistoryQuery
    {0x02010001u, &NewPayload<CStringStruct>},              // eTavAgreementQuery
    {0x02040001u, &NewPayload<CRollQueryStruct>},           // eTavTradesQuery
    {0x021E0001u, &NewPayload<CStringStruct>},              // eTavFreedocQuery
    {0x03000004u, &NewPayload<CLongStruct>},                // eUnlockHandbookQuery
    {0x03010002u, &NewPayload<CStringStruct>},              // eUnlockAgrQuery
    {0x03150001u, &NewPayload<CStringStruct>},              // eUsersQuery
    {0x03150004u, &NewPayload<CUserStruct>},                // eInsertUserQuery
    {0x03150005u, &NewPayload<CUserStruct>},                // eUpdateUserQuery
    {0x03150006u, &NewPayload<CLongStruct>},                // eDeleteUserQuery
    {0x031E0002u, &NewPayload<CStringStruct>},              // eUnlockFreedocQuery
    {0x04000001u, &NewPayload<CLongStruct>},                // eNetStateChange
    {0x04000002u, &NewPayload<CLongStruct>},                // eNetConnectChange
    {0x04000003u, &NewPayload<CFailedStruct>},              // eNetFatalError
    {0x04000004u, &NewPayload<CNotifyStruct>},              // eNetNotifyQuery
    {0x04000005u, &NewPayload<CParamStruct>},               // eNetCCNotifyQuery
    {0x04000009u, &NewPayload<CSignatureAttributeStruct>},  // eNetSaveSentSignAttrs
    {0x0400000Au, &NewPayload<CSignatureAttributeStruct>},  // eNetAddSentSignAttrs
    {0x04010001u, &NewPayload<CParamStruct>},               // eNetConfQuery
    {0x04010002u, &NewPayload<CParamStruct>},               // eNetOfferQuery
    {0x04010003u, &NewPayload<CObjnumStruct>},              // eNetAcceptQuery
    {0x04010004u, &NewPayload<CCancelStruct>},              // eNetCancelQuery
    {0x04010005u, &NewPayload<CCancelStruct>},              // eNetUniCancelQuery
    {0x04010007u, &NewPayload<CObjnumStruct>},              // eNetCancelConfQuery
    {0x04010008u, &NewPayload<CChangeExecStruct>},          // eNetChangeAgrExecQuery
    {0x04010009u, &NewPayload<CAgreementStruct>},           // eNetAgreementQuery
    {0x04040001u, &NewPayload<CTradeStruct>},               // eNetTradeListQuery
    {0x04060001u, &NewPayload<CParticipantStruct>},         // eNetParticipantsQuery
    {0x04070001u, &NewPayload<CIssueStruct>},               // eNetIssuesQuery
    {0x04080001u, &NewPayload<CCountryStruct>},             // eNetCountriesQuery
    {0x040A0001u, &NewPayload<CCurrencyStruct>},            // eNetCurrenciesQuery
    {0x040B0001u, &NewPayload<CBankStruct>},                // eNetBanksQuery
    {0x040C0001u, &NewPayload<CDepoStruct>},                // eNetDeposQuery
    {0x04130001u, &NewPayload<CParamStruct>},               // eNetTrashQuery
    {0x04160001u, &NewPayload<CSecurityIssueStruct>},       // eNetSecurityIssuesQuery
    {0x041D0001u, &NewPayload<CAmendmentStruct>},           // eNetAmdOfferQuery
    {0x041D0002u, &NewPayload<CAmendmentStruct>},           // eNetAmdAcceptQuery
    {0x041E0001u, &NewPayload<CFreedocStruct>},             // eNetFreedocQuery
    {0x041E0002u, &NewPayload<CFreedocStruct>},             // eNetFreedocOfferQuery
    {0x041E0004u, &NewPayload<CCancelStruct>},              // eNetFreedocCancelQuery
    {0x041E0005u, &NewPayload<CStringStruct>},              // eNetFreedocCancelConfQuery
    {0x05000002u, &NewPayload<CStringStruct>},              // eSysLoadedCertsQuery
    {0x08000002u, &NewPayload<CAgrListRecStruct>},
    {0x08000003u, &NewPayload<CBinaryStruct>},
    {0x08000004u, &NewPayload<CLoginReplyStruct>},
    {0x08000005u, &NewPayload<CChangeStatusStruct>},
    {0x08000006u, &NewPayload<CChangeStatusStruct>},
    {0x08000007u, &NewPayload<CAgrStatusStruct>},
    {0x08000008u, &NewPayload<CCCNotifyStruct>},
    {0x08000009u, &NewPayload<CObjnumNotifyStruct>},
    {0x0800000Au, &NewPayload<CFreedocStruct>},
    {0x0800000Bu, &NewPayload<CIdNotifyStruct>},
    {0x0800000Cu, &NewPayload<COfferStruct>},
    {0x0800000Du, &NewPayload<CCurrentRevisionStruct>},
    {0x0800000Eu, &NewPayload<CParamTrsStruct>},
    {0x0800000Fu, &NewPayload<CALockedStruct>},
    {0x08000010u, &NewPayload<CTLockedStruct>},
    {0x08000011u, &NewPayload<CSLockedStruct>},
    {0x08000012u, &NewPayload<CHLockedStruct>},
    {0x08000013u, &NewPayload<CPasswordPolicyStruct>},
    {0x08000014u, &NewPayload<CLoginReplyStruct>},
};
// Guards against a row lost or added by accident. Whoever adds a code has to put it at its place
// in the order and raise this number too.
static_assert(std::size(kCodes) == 159);
// The binary search in TypeOf relies on this order; in an unsorted table it could miss codes that
// are there. Equal neighbours pass the check, and the search would then find the first of them.
static_assert(std::is_sorted(std::begin(kCodes), std::end(kCodes),
                             [](const CodeEntry& a, const CodeEntry& b) { return a.code < b.code; }));

// Finds the row of a code, or null if there is none. The search stops at the first row whose code
// is not below the wanted one, which need not be a match: 0x01000002 stops at 0x01000003.
const PayloadType* TypeOf(uint32_t code) {
  const auto it = std::lower_bound(std::begin(kCodes), std::end(kCodes), code,
                                   [](const CodeEntry& e, uint32_t c) { return e.code < c; });
  // The end test must come first, since a code above the last row, such as 0x08000015, leaves the
  // iterator at the end, where it must not be read.
  return it != std::end(kCodes) && it->code == code ? it->type : nullptr;
}

// Takes a JSON value as an object or throws. extract does no conversion: it throws for an empty
// value, which is what get returns for an absent key, and for a value of another type such as a
// string or an array. The pointer returned shares the object with the value.
Object::Ptr PackageObject(const Poco::Dynamic::Var& value) {
  Object::Ptr object = value.extract<Object::Ptr>();
  // A value can have the right type and still hold a null pointer, which extract lets through.
  // After this line callers may use the object without a test of their own.
  if (object.isNull()) throw Poco::NullPointerException("JSON object");
  return object;
}

}  // namespace

// Looks the type up without creating a payload. It uses the same table as ParseJsonPackageData, so
// a null here means that the parser returns an empty pointer for that code, provided the envelope
// is in order.
const RecordInfo* JsonPackageRecord(uint32_t message_code) {
  const PayloadType* type = TypeOf(message_code);
  return type ? type->info : nullptr;
}

// The steps run from cheap to costly: the length of the text, its syntax, the envelope, the code,
// and only then the payload. Until the payload exists there is nothing to give back, and from then
// on its owning pointer releases it on every exception.
IDataPtr ParseJsonPackageData(uint32_t message_code, std::string_view package_text) {
  InstallRecordJson();
  // The length is counted in bytes and tested before the text is copied and parsed, so an
  // oversized package costs neither. A text of exactly the limit is accepted.
  if (package_text.size() > kMaxJsonPackageText) ThrowResult(kJsonPackageTooLarge);
  // The handler is owned by the parser's smart pointer and needs no delete. The false means that
  // the order of keys is not kept; the keys are looked up by name here.
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
  // The limit has to be set before parse, since it acts while the text is being read. The package
  // object itself and "data" already take up two of the levels.
  parser.setDepth(kMaxJsonDepth);
  // parse takes a std::string, hence the copy of the view. Text that is not JSON ends the call
  // here with the library's exception.
  const Poco::Dynamic::Var root_value = parser.parse(std::string(package_text));
  // JSON text may also be an array at the top; that parses well and is refused at this point.
  const Object::Ptr root = PackageObject(root_value);
  // Both results are dropped on purpose: the calls are made for their exceptions, which refuse a
  // header that is absent, null or not an object.
  PackageObject(root->get("packageHeader"));
  PackageObject(root->get("dataHeader"));

  const PayloadType* type = TypeOf(message_code);
  // An unknown code is an ordinary result, not a failure. As the envelope has been checked by now,
  // a broken package throws even when its code carries no record.
  if (type == nullptr) return IDataPtr();
  // The pointer takes the new object at once, so nothing that throws further down can leak it.
  IDataPtr payload(type->create());
  // This asks whether the key is there, not what it holds. With "data": null the key exists, and
  // the null goes on to FromJson like any other value.
  if (!root->has("data")) return payload;

  const Poco::Dynamic::Var data = root->get("data");
  // The largest payload of the type: its fixed part and the longest tail.
  const uint64_t limit = std::min<uint64_t>(uint64_t(type->info->size) + type->info->tailCap, kMaxPayloadSize);
  // No payload grows to a million times its first size.
  const uint64_t never = uint64_t(payload->GetSize()) * kJsonPackageGrowthFactor;
  // A record has one tail, so the second attempt fits; the bound only
  // guards against a tail that keeps asking.
  for (int attempt = 0;; ++attempt) {
    // One pass of the loop is one attempt to fill the record. Success returns from inside the try;
    // a tail that does not fit enlarges the payload in the handler and goes round again; any other
    // exception leaves the function.
    try {
      // Every attempt reads the whole record again from the same unchanged value, so a retry does
      // not depend on how far the previous one came.
      payload->FromJson(data);
      return payload;
    } catch (const dynamic_object_size_too_small& e) {
      // The sum starts from the present size, which includes earlier growth: a payload of 100
      // bytes with 20 missing asks for 120. It is made in 64 bits, so two 32-bit numbers cannot
      // wrap round and slip under the limits.
      const uint64_t grown = uint64_t(payload->GetSize()) + e.missing();
      // With nothing missing, a retry would meet the same size and fail again. Attempts count from
      // 0, so there are at most three enlargements and four fillings; after that the original
      // exception goes to the caller unchanged.
      if (e.missing() == 0 || attempt >= 3) throw;
      // The first bound is inclusive and the second is not: growing to exactly limit is allowed,
      // while a payload that began with 100 bytes is refused at 100,000,000. Both were worked out
      // before the loop, so growth does not move them.
      if (grown > limit || grown >= never) ThrowResult(kJsonPackageTooLarge);
      // The size is neither rounded up nor given a reserve, so the payload ends up as long as its
      // tail requires. The sum has passed the limit test, so it is at most kMaxPayloadSize when it
      // is narrowed.
      const ResultCode rc = payload->Resize(static_cast<uint32_t>(grown));
      // Resize reports failure by its result code. Without this check the loop would go on to fill
      // a payload that had not grown.
      ThrowIfFailed(rc);
    }
  }
}

}  // namespace tav::json
