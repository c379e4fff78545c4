// The signature attributes of documents: for every signature of a document
// the named attributes that the mail and crypto service reported (serial,
// ticker, signing date, subject DN, validity dates), stored one row per
// attribute in SignatureAttribute (SignatureAttributeHistory on the archive
// database) and numbered in signing order.
//
// The stored form is read and written with statements of their own on the
// given database's connection, under its lock, inside whatever transaction
// the caller has open there; the document (kind, number) is always a bound
// parameter. Failures are thrown as a CTavException with E_FAIL (a read
// first has the database collect the driver's records); a signature that
// lacks the "date" (or, where needed, the "serial") that sorting or merging
// needs throws std::out_of_range("invalid map<K, T> key").
// Main thread (or any one thread at a time per database).
#pragma once

#include <Poco/DateTime.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/payload/data_vector.h"
#include "common/records/records.h"

namespace tav {
namespace db {
class IDatabase;
}

class CTAVDb;

// The table the rows live in: SignatureAttribute of the main database,
// SignatureAttributeHistory of the archive (the start checks both).
const char* SignatureAttributeTable(bool archive);

// One signature: attribute name to value, names ordered byte-wise.
using SignatureAttributes = std::map<std::string, std::string>;
// The signatures of a document; the position is the signature number.
using SignatureAttributeSet = std::vector<SignatureAttributes>;

struct SignatureAttributeRow {
  int32_t obj_type = 0;
  std::string obj_num;
  int32_t signature = 0;
  std::string attribute;
  std::string value;
};

// The attribute names whose values are date-times.
extern const char* const CertificateDateAttributes[6];

void DeleteSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database);
void InsertSignatureAttributes(CTAVDb* database, const SignatureAttributeRow& row);
SignatureAttributeSet ReadSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database);
// A new vector owned by the caller; date-time values reformatted.
CDataVector<tavdata::CSignatureAttributeStruct>* ReadSignatureAttributeRows(int32_t obj_type,
                                                                            const std::string& obj_num,
                                                                            CTAVDb* database);
// Stores exactly the given signatures, in signing order, in place of the
// stored ones; the listing goes to out when one is given. The set is
// checked and sorted before anything is written, and the rows are written
// in one transaction: a refused set or a failed write leaves the stored
// rows as they were.
void ReplaceSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database,
                                const SignatureAttributeSet& signatures, std::ostream* out = nullptr);
// Adds the new signatures that are not stored yet (same serial and date)
// and renumbers all of them in signing order; checked and written as
// Replace is.
void MergeSignatureAttributes(int32_t obj_type, const std::string& obj_num, CTAVDb* database,
                              const SignatureAttributeSet& signatures, std::ostream* out = nullptr);
// The same two on a connection outside the object layer's binding (the
// network module's, the main database): the main table.
void ReplaceSignatureAttributes(int32_t obj_type, const std::string& obj_num, db::IDatabase* database,
                                const SignatureAttributeSet& signatures, std::ostream* out = nullptr);
void MergeSignatureAttributes(int32_t obj_type, const std::string& obj_num, db::IDatabase* database,
                              const SignatureAttributeSet& signatures, std::ostream* out = nullptr);

void FormatSignatureAttributes(std::ostream& out, int32_t obj_type, const std::string& obj_num,
                               const SignatureAttributeSet& signatures);
void FormatSignatureAttributeRows(std::ostream& out, int32_t obj_type, const std::string& obj_num,
                                  const tavdata::CSignatureAttributeStruct* rows, int32_t count);
std::vector<SignatureAttributeRow> SignatureMapsToRows(int32_t obj_type, const std::string& obj_num,
                                                       const SignatureAttributeSet& signatures);
SignatureAttributeSet SignatureRowsToMaps(const tavdata::CSignatureAttributeStruct* rows, int32_t count);
// The value, or the empty text when the signature has no such attribute.
std::string GetSignatureAttribute(const SignatureAttributes& signature, const std::string& name);

// The signing date as a UTC instant: RFC 1123, else any common format, else
// the current time.
Poco::DateTime ParseSignatureDate(const std::string& text);
// The same instant as "%Y-%m-%dT%H:%M:%s%z" in the zone of the input.
std::string ReformatSignatureDate(const std::string& text);
// Signing order: earlier date first, equal dates by serial (byte-wise).
bool SignatureDateLess(const SignatureAttributes& a, const SignatureAttributes& b);
// Sorts into signing order. Every signature must have its "date" and its
// "serial" (each is checked, a set of one too); each date is parsed once before the sort, so
// a date in no known format (read as the current time) keeps one value for
// the whole sort.
void SortBySigningOrder(SignatureAttributeSet& signatures);

}  // namespace tav
