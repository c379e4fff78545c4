// CArchMover: moves one document, with its journal events, the stored
// messages they name, its dependent documents and its signature
// attributes, between the main and the archive database as one unit.
//
// Both databases get a transaction (main first, archive second, each
// through CTAVDb::BeginTransaction, which repairs a lost connection first);
// everything is written to the target and removed from the source inside
// them; then the target commits first and the source second. A failure
// before the target's commit rolls both back: the document stays where it
// was. A failure between the two commits leaves the document in both
// databases; ResolveDuplicate (run at the start of every move) removes the
// archive's copy of a document that is found in both, because the main
// database's copy is the one operators may have changed since.
// Events get a new key in the target; stored messages keep theirs in the
// archive and take the database's in the main table.
//
// When the caller already holds a transaction on the target, the target's
// commit only lowers its level: the source then rolls its level back and
// keeps the document, so that the caller's rollback loses nothing; after
// the caller's commit the document is in both and the next move resolves
// it as above. A transaction the caller holds on the source simply keeps
// the removal until the caller's end. A move that fails after its first
// write marks a transaction the caller holds on either database lost: its
// writes there cannot be undone by an inner rollback, so the caller's
// commit fails and takes them back with the rest.
//
// The derived movers supply the document's own steps (load, insert,
// delete, binding, dependants). Main thread only, like every business
// object; one mover moves one document at a time. Move never throws.
#pragma once

#include <cstdint>
#include <string>

#include "database/recordset/keys_in_both.h"
#include "objects/journal/event.h"
#include "objects/messages/tav_message.h"

namespace tav {

class CTAVDb;

class CArchMover {
 public:
  // The points of a move at which it can fail, in order.
  enum class Step {
    kLoad,
    kInsert,
    kEvent,
    kMessage,
    kDependants,
    kSignatures,
    kDelete,
    kCommitTarget,
    kCommitSource,
  };

  // to_archive: main to archive; otherwise archive to main.
  explicit CArchMover(bool to_archive);
  virtual ~CArchMover();
  CArchMover(const CArchMover&) = delete;
  CArchMover& operator=(const CArchMover&) = delete;

  // What a move came to: moved; not in the source (nothing to move); or
  // failed (nothing is moved then, or the document is left in both
  // databases when only the source's commit failed).
  enum class Result { kMoved, kAbsent, kFailed };

  // Moves the document (signature-attribute kind, number).
  Result TryMove(int32_t kind, const std::string& number);
  // TryMove, true only when the document was moved.
  bool Move(int32_t kind, const std::string& number) { return TryMove(kind, number) == Result::kMoved; }

  // A document found in both databases keeps only its main copy; true when
  // an archive copy was removed. Failures are thrown.
  bool ResolveDuplicate(int32_t kind, const std::string& number);

  bool ToArchive() const { return to_archive_; }

 protected:
  virtual void MoveDependants(const std::string& number) = 0;
  virtual bool LoadDocument(const std::string& number) = 0;
  // Whether the bound database holds the document (counted: an absent one
  // logs nothing).
  virtual bool DocumentStored(const std::string& number) = 0;
  virtual bool LoadEvents(const std::string& number) = 0;
  virtual void InsertDocument() = 0;
  virtual void DeleteDocument() = 0;
  virtual void UseSourceDb() = 0;
  virtual void UseTargetDb() = 0;
  // Removes the document's archive copy with everything that belongs to it
  // (inside the archive's open transaction); the document is loaded there.
  virtual void DeleteArchiveCopy(int32_t kind, const std::string& number) = 0;
  // Called as the move reaches each step; the steps' failures (and a test's)
  // leave through it as exceptions.
  virtual void Reached(Step /*step*/) {}

  CTAVDb* SourceDb() const;
  CTAVDb* TargetDb() const;
  // Moves the events of the loaded event list, each with the stored message
  // its msg_id names, from the source to the target database.
  void MoveEvents();
  // Copies the signature attributes of a document from the source to the
  // target and removes them from the source.
  void MoveSignatures(int32_t kind, const std::string& number);

  class Transactions;
  bool MoveInside(Transactions& tx, int32_t kind, const std::string& number, bool* written);

  bool to_archive_;
  CTavEventList events_;
  CTavEvent event_;
  CTavMessage message_;
};

// The start-up check: every agreement and freedoc found in both databases
// (a move that stopped between its two commits) keeps only its main copy,
// as ResolveDuplicate does for one document. Answers how many archive
// copies were removed. The documents in both are found through the number
// indexes, a slice of numbers per statement (db::KeysInBoth), so that no
// statement reads a whole table and an empty archive costs one statement;
// only those documents are resolved. slice_rows: the numbers of one slice.
// Main thread, before the operators connect. Failures are thrown.
int32_t ResolveArchiveDuplicates(int32_t slice_rows = db::kKeySliceRows);

}  // namespace tav
