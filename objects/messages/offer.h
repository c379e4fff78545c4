// The stored offers of table "Offer": a 57-byte head (the carrying
// message's id, the time, the document's kind and number, a state) and
// the signed body.
//   COffer     as the network module stores and reads them, on a
//              connection handed to it (its command thread or start-up).
//   CTavOffer  the business record of the object layer, on the main
//              database, used by the handlers of documents from the centre.
// Message ids and numbers longer than the Offer columns (16 characters)
// are refused before they reach the table. Failures are thrown as a
// CTavException with their code; E_FAIL when the object holds no data.
// Threads: an object serves one thread; its statements take the
// connection's lock, so on the main database they wait while the main
// thread holds a transaction open.
#pragma once

#include <cstdint>
#include <string>

#include "common/records/records.h"
#include "objects/base/rec_object.h"

namespace tav::db {
class IDatabase;
}

namespace tav {

// Longest message id and document number the Offer table holds.
inline constexpr size_t kOfferKeyLength = 16;

class COffer {
 public:
  explicit COffer(db::IDatabase* db);
  virtual ~COffer();
  COffer(const COffer&) = delete;
  COffer& operator=(const COffer&) = delete;

  // A fresh offer with room for a body of length bytes.
  void AllocBody(uint32_t length);
  bool IsEmpty() const;
  tavdata::COfferStruct* GetRecord();
  IData* GetData() const { return data_; }
  // The body bytes (data size minus the head).
  std::string GetBody();

  // The offer of the document of that kind (1 agreement, 3 amendment,
  // 4 freedoc) and number; false (and the object empty) when none.
  bool LoadByObject(uint8_t kind, const std::string& number);
  // Whether a row of the document is stored (counted: none logs nothing).
  bool ExistsByObject(uint8_t kind, const std::string& number);
  void Insert();
  void Update();
  void DeleteByObject(uint8_t kind, const std::string& number);

 private:
  void CheckKeys();
  db::IDatabase* db_;
  IData* data_ = nullptr;
};

class CTavOffer : public CRec<tavdata::COfferStruct> {
 public:
  CTavOffer() = default;
  ~CTavOffer() override = default;
  std::string GetTableName() override { return "Offer"; }
  // The table has no generated key.
  void AssignNewKey() override {}
  bool LoadByObject(uint8_t kind, const std::string& number);
};

// The condition that names one document's offer.
std::string OfferCondition(uint8_t kind, const std::string& number);

}  // namespace tav
