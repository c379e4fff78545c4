// The scheme model: fields, indexes, table schemes and schemes, with the
// invariants every way of building them enforces. Objects are reference
// counted (atomic); nothing else is locked, so an object is changed by one
// thread at a time and read by many only while nobody changes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxsys/core/rc.h"
#include "kxsys/kx_scheme.h"

namespace kxsys::scheme {

// A reference that adds on copy and releases at its end.
template <class T>
class Ref {
 public:
  Ref() = default;
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Copies a name into a 64-byte buffer: 2 for null, 7 for 64 characters or more.
KxERR SetName(char (&buffer)[64], const char* text);
// Copies a text out by the library's protocol.
KxERR CopyOut(const char* text, char* buffer, uint32_t* length);
// The three live-object counters.
struct LiveCounters {
  static std::atomic<int32_t> schemes, tables, fields;
};

// Error lines of the scheme layer (category "Scheme").
void LogError(KxERR code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogErrorNoCode(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kxsys::scheme

namespace NS_KxSysScheme {

using kxsys::scheme::Ref;

class KX_INTERNAL KxDBField final : public kxsys::RcImpl<kxsys::IRc> {
 public:
  KxDBField();
  KxDBField(const KxDBField& other);
  ~KxDBField() override;
  // Builds a checked field; 2, 7 or 0x800A when refused.
  static KxERR Create(const char* table, const char* name, const char* type, uint32_t size, uint32_t scale,
                      Ref<KxDBField>& out);
  KxERR Check() const;
  char Letter() const { return type[0]; }
  // Bytes a value takes in a record buffer (0 for an unknown letter).
  uint32_t MaxSize() const;
  bool HasDefault() const { return !default_value.empty() || has_default; }

  char name[64] = {};
  char type[64] = {};
  uint32_t size = 0;
  uint32_t scale = 0;
  char source_field[64] = {};
  char source_table[64] = {};
  uint8_t explicit_source = 0;
  std::string default_value;
  bool has_default = false;
};

struct IndexColumn {
  char name[64];
  int32_t descending;
};

class KX_INTERNAL KxDBIndex final : public kxsys::RcImpl<kxsys::IRc> {
 public:
  char name[64] = {};
  char table[64] = {};
  std::vector<IndexColumn> columns;
  uint8_t unique = 0;
  KxERR Validate() const;
};

class KX_INTERNAL KxDBTableScheme final : public kxsys::RcImpl<kxsys::IRc> {
 public:
  explicit KxDBTableScheme(int32_t kind);
  KxDBTableScheme(const KxDBTableScheme& other);  // shares fields and indexes
  ~KxDBTableScheme() override;

  KxERR SetTableName(const char* text);
  KxERR SetPrimaryTable(const char* text);
  KxERR SetPrimaryKey(const char* text);
  KxERR AddField(const Ref<KxDBField>& field, bool at_front);
  KxERR AddIndex(const Ref<KxDBIndex>& index);
  void RemoveAllIndexes() { indexes.clear(); }
  KxERR FindField(const char* name, uint32_t& position) const;
  void ViewFixUp();
  KxERR Validate() const;

  char name[64] = {};
  char primary_table[64] = {};
  char primary_key[64] = {};
  std::deque<Ref<KxDBField>> fields;
  std::vector<Ref<KxDBIndex>> indexes;
  std::map<std::string, uint32_t> field_map;
  std::multimap<std::string, std::string> custom;
  int32_t kind;
};

class KX_INTERNAL KxDBScheme final : public kxsys::RcImpl<kxsys::IRc> {
 public:
  KxDBScheme();
  KxDBScheme(const KxDBScheme& other);  // shares items
  ~KxDBScheme() override;

  KxERR AddItem(const Ref<KxDBTableScheme>& item);
  KxERR Validate() const;
  // Items of a kind (0 all, 1 tables, 2 views) in order.
  std::vector<KxDBTableScheme*> Items(int32_t kind) const;

  char name[64] = {};
  std::atomic<int32_t> life{0};
  std::vector<Ref<KxDBTableScheme>> items;
  std::vector<uint32_t> tables;
  std::vector<uint32_t> views;
  std::set<std::string> item_names;
};

}  // namespace NS_KxSysScheme
