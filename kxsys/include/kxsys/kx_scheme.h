// Table schemes of KxSys: a database scheme of tables and views with their
// fields, indexes, keys and custom fields; read from INI files, string lists,
// scheme URLs and binary blocks, written back as items or blocks, turned into
// SQL texts, compared, copied and derived. Handles are the objects; every
// export that hands one out adds a reference that the caller drops with the
// matching free export. Reads may share an unchanged scheme between threads.
#pragma once

#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

#ifdef __cplusplus
namespace NS_KxSysScheme {
// The classes are only declared, so code including this header can hold pointers to them but
// cannot create, copy or inspect them without the exports.
class KxDBScheme;
class KxDBTableScheme;
class KxDBIndex;
// This one gets no global typedef and appears in no export. Callers address a field by table plus
// position or name, and receive its description in a KxSchemeFieldInfo.
class KxDBField;
}  // namespace NS_KxSysScheme
// The global names match the C structs declared in the other branch, which lets one set of
// prototypes below serve both languages.
typedef NS_KxSysScheme::KxDBScheme KxDBScheme;
typedef NS_KxSysScheme::KxDBTableScheme KxDBTableScheme;
typedef NS_KxSysScheme::KxDBIndex KxDBIndex;

// The caller's database connection: the dialect's column types and the
// schema qualifier for the generated SQL.
class KxDBConnection {
 public:
  // Implemented by the caller. length is a pointer next to buffer, so it can carry the capacity in
  // and the text length out.
  virtual KxERR ConvertType(const char* type, uint32_t size, uint32_t scale, char* buffer, uint32_t* length) = 0;
  // The text comes back as a bare pointer with no matching free call, so the implementation keeps
  // ownership and has to keep the string valid while the library uses it.
  virtual const char* SchemaQualifier() = 0;

 protected:
  // Protected and not virtual: a connection cannot be deleted through this interface, so its
  // lifetime stays with the caller that made it. It also adds no slot, which leaves ConvertType as
  // the first one.
  ~KxDBConnection() = default;
};
#else
// For C callers these are opaque structs. A C program can pass a KxDBConnection pointer along but
// cannot implement its methods.
typedef struct KxDBScheme KxDBScheme;
typedef struct KxDBTableScheme KxDBTableScheme;
typedef struct KxDBIndex KxDBIndex;
typedef struct KxDBConnection KxDBConnection;
#endif

// Item kinds.
#define KX_SCHEME_ALL 0
// The kinds are plain values and not bits. Combining table and view with OR gives 3, which is not
// defined here; KX_SCHEME_ALL is the value that stands for both.
#define KX_SCHEME_TABLE 1
#define KX_SCHEME_VIEW 2

// Block writer options.
#define KX_SCHEME_BLOCK_VIEWS_AS_TABLES 1u
// The block options are single bits and combine with OR: views as tables plus custom fields is 1 |
// 2 = 3. A new option needs the next free bit, 8.
#define KX_SCHEME_BLOCK_CUSTOM_FIELDS 2u
#define KX_SCHEME_BLOCK_TWO_INDEXES 4u

// Equality options.
#define KX_SCHEME_EQ_INDEXES 1u
#define KX_SCHEME_EQ_SKIP_LIFENUM 2u
#define KX_SCHEME_EQ_CUSTOM 4u
#define KX_SCHEME_EQ_ALL 8u
// Continues the row of equality bits: 0x10 is 16, the next power of two after 8, so it can be
// combined with any of the others without overlap.
#define KX_SCHEME_EQ_SKIP_NAME 0x10u

// The caller provides this struct and the library fills it. With 4-byte alignment it takes 4 + 64
// + 64 + 4 + 4 = 140 bytes, and changing an array length breaks callers that were compiled against
// the old layout.
typedef struct KxSchemeFieldInfo {
  uint32_t position;
  char name[64];
  char type[64];
  uint32_t size;
  uint32_t scale;
} KxSchemeFieldInfo;

// 64 + 4 = 68 bytes, also filled in the caller's memory. A 64-byte name holds at most 63
// characters and the terminator.
typedef struct KxSchemeIndexField {
  char name[64];
  int32_t descending;
} KxSchemeIndexField;

// String-list source: sections ended by a null name, items by a null key.
typedef struct KxSchemeStringItem {
  // A null key ends the list, so an array for two items needs three elements. No count is stored,
  // and a missing end marker lets a reader run past the array.
  const char* key;
  const char* value;
} KxSchemeStringItem;
typedef struct KxSchemeStringSection {
  const char* name;
  // The items belong to this section only and carry their own end marker, separate from the one
  // that ends the sections.
  const KxSchemeStringItem* items;
} KxSchemeStringSection;
typedef struct KxSchemeStrings {
  const KxSchemeStringSection* sections;
} KxSchemeStrings;

typedef int (*KxSchemeTextItemCallback)(const char* section, const char* key, const char* value, void* user);
// user comes first here, while the other callback types take it last. A function written for one
// of them cannot be reused by a cast.
typedef int (*KxSchemeSaveCallback)(void* user, int32_t sequence, const char* section, const char* key,
                                    const char* value);
typedef int (*KxSchemeItemCallback)(KxDBTableScheme* table, void* user);
typedef int (*KxSchemeCustomFieldCallback)(const char* name, const char* value, void* user);
// Returns nothing, so the receiver cannot report a failure back. result comes before scheme and
// should be checked before the scheme is used.
typedef void (*KxSchemeAsyncCallback)(KxERR result, KxDBScheme* scheme, void* user);

// Text sources.
KX_API KxERR KxSchemeCreateSchemeFromIni(KxDBScheme** out, const char* name);
KX_API KxERR KxSchemeCreateSchemeFromIni2(KxDBScheme** out, const char* path, const char* name);
// The INI source is given as a pointer-sized integer and not as a path; the two forms above take
// text.
KX_API KxERR KxSchemeCreateSchemeFromIni3(KxDBScheme** out, intptr_t ini, const char* name);
KX_API KxERR KxSchemeCreateSchemeFromStruct(KxDBScheme** out, const KxSchemeStrings* strings, const char* name);
KX_API KxERR KxSchemeCreateSchemeFromUrl(KxDBScheme** out, const char* url, void* connection, uint32_t wait);
// There is no out parameter: the new scheme reaches the caller through callback, together with
// user, which must therefore remain valid until the callback has run.
KX_API KxERR KxSchemeCreateSchemeFromUrlAsync(const char* url, void* connection, uint32_t wait, uint32_t reserved,
                                              KxSchemeAsyncCallback callback, void* user);
// out is the last parameter here and in the variant below, whereas the exports above that return a
// whole scheme take it first.
KX_API KxERR KxSchemeCreateRecordsetSchemeFromIni(const char* section, KxDBTableScheme** out);
KX_API KxERR KxSchemeCreateRecordsetSchemeFromIni2(const char* path, const char* section, KxDBTableScheme** out);
KX_API KxERR KxSchemeGetSchemeScheme(KxDBScheme** out, const char* scheme_name, const char* table_name);
KX_API KxERR KxSchemeGetSchemeSchemeV2(KxDBScheme** out, const char* scheme_name, const char* table_name);
KX_API int CbkSaveToDb(KxDBScheme* scheme, void* user, KxSchemeSaveCallback callback);
KX_API KxDBScheme* IntCreateScheme(const char* name);
KX_API KxDBTableScheme* IntCreateTableScheme(const char* name, int32_t kind);
// Has the same parameter list as KxSchemeTextItemCallback with the table in the place of user, so
// it can serve as such a callback that feeds text items into a table.
KX_API int IntAddTextCbk(const char* section, const char* key, const char* value, void* table);
KX_API KxERR IntAddTable(KxDBScheme* scheme, KxDBTableScheme* table);
KX_API KxERR IntCheckScheme(KxDBScheme* scheme);
KX_API KxERR KxSchemeSetLifeNumToIni(KxDBScheme* scheme, int32_t life);
KX_API KxERR KxSchemeSetLifeNumToIni2(const char* path, KxDBScheme* scheme, int32_t life);
KX_API KxERR KxSchemeSetLifeNumToLocalUrl(const char* url, KxDBScheme* scheme, int32_t life);

// Blocks.
KX_API KxERR KxSchemeSaveSchemeToBlock(KxDBScheme* scheme, void* buffer, uint32_t* length);
KX_API KxERR KxSchemeSaveSchemeToBlock2(KxDBScheme* scheme, void* buffer, uint32_t* length, uint32_t options);
// size is passed by value and the block is const: the input is only read, and its length has to be
// known by the caller.
KX_API KxERR KxSchemeCreateSchemeFromBlock(const void* block, uint32_t size, KxDBScheme** out);

// SQL.
KX_API KxERR KxDBGetTableCreationSQL(KxDBTableScheme* table, char* buffer, uint32_t* length, KxDBConnection* conn);
KX_API KxERR KxDBGetTableDeleteSQL(KxDBTableScheme* table, char* buffer, uint32_t* length, KxDBConnection* conn);
KX_API KxERR KxDBGetRecordsetCreationSQL(KxDBTableScheme* table, char* buffer, uint32_t* length, KxDBConnection* conn);

// References.
KX_API KxERR KxDBMakeNewPtrScheme(KxDBScheme* scheme, KxDBScheme** out);
KX_API KxERR KxDBMakeNewPtrTableScheme(KxDBTableScheme* table, KxDBTableScheme** out);
KX_API KxERR KxSchemeFreeScheme(KxDBScheme* scheme);
KX_API KxERR KxSchemeFreeTableScheme(KxDBTableScheme* table);
// Schemes, tables and indexes each have their own free export. A table or index obtained from a
// scheme carries its own reference and must be dropped separately from the scheme.
KX_API KxERR KxSchemeFreeIndex(KxDBIndex* index);

// Schemes.
KX_API KxERR KxSchemeGetSchemeName(KxDBScheme* scheme, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetLifeNum(KxDBScheme* scheme, int32_t* life);
KX_API KxERR KxSchemeSetLifeNum(KxDBScheme* scheme, int32_t life);
KX_API KxERR KxSchemeGetItemCount(KxDBScheme* scheme, uint32_t* count, int32_t kind);
// Use the same kind here as in KxSchemeGetItemCount; a position counted for one kind need not name
// the same item under another.
KX_API KxERR KxSchemeGetItemByIndex(KxDBScheme* scheme, uint32_t position, KxDBTableScheme** out, int32_t kind);
KX_API KxERR KxSchemeGetItemByName(KxDBScheme* scheme, const char* name, KxDBTableScheme** out, int32_t kind);
KX_API KxERR KxSchemeGetTableCount(KxDBScheme* scheme, uint32_t* count);
KX_API KxERR KxSchemeGetTableByIndex(KxDBScheme* scheme, uint32_t position, KxDBTableScheme** out);
KX_API KxERR KxSchemeGetTableByName(KxDBScheme* scheme, const char* name, KxDBTableScheme** out);
KX_API KxERR KxSchemeEnumItemsFromScheme(KxDBScheme* scheme, KxSchemeItemCallback callback, void* user, int32_t kind);
KX_API KxERR KxSchemeEnumTablesFromScheme(KxDBScheme* scheme, KxSchemeItemCallback callback, void* user);

// Tables, fields and custom fields.
KX_API KxERR KxSchemeGetTableName(KxDBTableScheme* table, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetPrimaryTableName(KxDBTableScheme* table, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetPrimaryKey(KxDBTableScheme* table, uint32_t* position);
KX_API KxERR KxSchemeGetFieldCount(KxDBTableScheme* table, uint32_t* count);
KX_API KxERR KxSchemeGetFieldIndexByName(KxDBTableScheme* table, const char* name, uint32_t* position);
KX_API KxERR KxSchemeGetFieldInfoByIndex(KxDBTableScheme* table, uint32_t position, KxSchemeFieldInfo* info);
KX_API KxERR KxSchemeGetFieldInfoByName(KxDBTableScheme* table, const char* name, KxSchemeFieldInfo* info);
KX_API KxERR KxSchemeGetFieldMaxSizeByIndex(KxDBTableScheme* table, uint32_t position, uint32_t* size);
// Reports the type as a single letter, while KxSchemeFieldInfo has a 64-byte text for it.
KX_API KxERR KxSchemeGetTypeSizeInfo(KxDBTableScheme* table, uint32_t position, uint32_t* size, uint32_t* scale,
                                     char* letter);
KX_API KxERR KxSchemeGetFieldSource(KxDBTableScheme* table, uint32_t position, char* buffer, uint32_t* length,
                                    int quoted);
KX_API KxERR KxSchemeGetFieldDefValueByIndex(KxDBTableScheme* table, uint32_t position, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetFieldDefValueByName(KxDBTableScheme* table, const char* name, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetIndexCount(KxDBTableScheme* table, uint32_t* count);
KX_API KxERR KxSchemeGetIndexByIndex(KxDBTableScheme* table, uint32_t position, KxDBIndex** out);
KX_API KxERR KxSchemeGetCustomField(KxDBTableScheme* table, const char* name, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeSetCustomField(KxDBTableScheme* table, const char* name, const char* value);
KX_API KxERR KxSchemeEnumCustomFields(KxDBTableScheme* table, KxSchemeCustomFieldCallback callback, void* user);

// Indexes.
KX_API KxERR KxSchemeGetIndexName(KxDBIndex* index, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetIndexTableName(KxDBIndex* index, char* buffer, uint32_t* length);
KX_API KxERR KxSchemeGetIndexInfo(KxDBIndex* index, int32_t* unique);
KX_API KxERR KxSchemeGetIndexFieldCount(KxDBIndex* index, uint32_t* count);
KX_API KxERR KxSchemeGetIndexFieldInfo(KxDBIndex* index, uint32_t position, KxSchemeIndexField* column);

// Copies, comparison and derived schemes.
KX_API KxERR KxSchemeCopyScheme(KxDBScheme* scheme, KxDBScheme** out);
KX_API KxERR KxSchemeCopySchemeWithNewLifeNum(KxDBScheme* scheme, KxDBScheme** out, int32_t life);
KX_API KxERR KxSchemeCopyTableScheme(KxDBTableScheme* table, KxDBTableScheme** out);
// The comparisons return int and not KxERR, so their results must not be tested against error
// codes.
KX_API int KxSchemeEqualSchemes(KxDBScheme* a, KxDBScheme* b);
KX_API int KxSchemeEqualSchemesEx(KxDBScheme* a, KxDBScheme* b, uint32_t options);
// server and client have the same type, so a swap goes unnoticed by the compiler. A scheme
// returned through out is a reference the caller drops with KxSchemeFreeScheme.
KX_API int KxDBIsSchemeSubset(KxDBScheme* server, KxDBScheme* client, KxDBScheme** out);
KX_API KxERR KxSchemeCreateHistScheme(KxDBScheme* scheme, KxDBScheme** out);
KX_API KxERR KxSchemeCreateReplScheme(KxDBScheme* scheme, KxDBScheme** out);

// Diagnostics.
KX_API void DumpScheme(KxDBScheme* scheme);
KX_API void DumpTableScheme(KxDBTableScheme* table);
KX_API void CheckOpenedSchemeHandles(void);
