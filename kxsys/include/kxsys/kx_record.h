// Records of KxSys: one row of a table scheme held as the image of a C
// structure (fields at aligned offsets, each unset, set or NULL), the struct
// composer and parser over such an image, and the exports that move a row
// through any composer or parser object. A record is changed by one thread
// at a time; its reference count is atomic.
#pragma once

#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_msg.h"
#include "kxsys/kx_scheme.h"
#include "kxsys/kx_time.h"
#include "kxsys/kxsys_export.h"

#ifdef __cplusplus
// The record interface; database drivers implement it too, so the slot
// order is fixed.
class KxDBRecord : public kxsys::IRc {
 public:
  // This slot directly follows the ones inherited from IRc. Callers reach an implementation
  // through the vtable, so adding, removing or moving a virtual here makes drivers built earlier
  // and the library call each other's wrong slots.
  virtual KxERR GetFieldsCount(uint32_t* count) = 0;
  // The field's description comes with the call instead of from a scheme. Two sizes meet here:
  // size is a pointer and belongs to buffer, while type_size is a plain value and belongs to type.
  virtual KxERR GetFieldByIndexWithoutScheme(uint32_t index, void* buffer, uint32_t* size, uint32_t* is_null,
                                             const char* type, uint32_t type_size, uint32_t precision) = 0;
  // No type arguments are passed, so the implementation has to know the type of the field itself.
  virtual KxERR GetFieldByIndex(uint32_t index, void* buffer, uint32_t* size, uint32_t* is_null) = 0;
  virtual KxERR GetField(const char* name, void* buffer, uint32_t* size, uint32_t* is_null) = 0;
  // The setters take the byte count by value, unlike the getters, and have no NULL flag; setting a
  // field to NULL goes through SetFieldNull and SetFieldNullByIndex.
  virtual KxERR SetField(const char* name, const void* data, uint32_t size) = 0;
  virtual KxERR SetFieldByIndex(uint32_t index, const void* data, uint32_t size) = 0;
  virtual KxERR SetFieldNull(const char* name) = 0;
  virtual KxERR SetFieldNullByIndex(uint32_t index) = 0;
  // size is a pointer here, so a length can travel back to the caller; CopyFromStruct takes it by
  // value because the caller already knows it.
  virtual KxERR CopyToStruct(void* buffer, uint32_t* size) = 0;
  virtual KxERR CopyFromStruct(const void* buffer, uint32_t size) = 0;
  virtual KxERR GetScheme(KxDBTableScheme** out) = 0;
  // The reserved slots are pure virtual like the rest, so a driver must define them all before its
  // class can be instantiated. They also hold Clear and the slots after it in place.
  virtual KxERR DriverReserved1() = 0;
  virtual KxERR DriverReserved2() = 0;
  virtual KxERR DriverReserved3() = 0;
  virtual KxERR DriverReserved4() = 0;
  virtual KxERR DriverReserved5() = 0;
  virtual KxERR Clear() = 0;
  virtual KxERR DriverReserved6(uint32_t, uint32_t) = 0;
  // Both outputs are addresses, one for the row data and one for the null bytes, so the caller
  // receives pointers and not a copy of the row.
  virtual KxERR GetBuffers(void** buffer, uint8_t** nulls) = 0;
  virtual KxERR IsFieldNullByIndex(uint32_t index, uint32_t* is_null) = 0;
};
#else
// C code sees an incomplete type: it can hold a pointer to a record but cannot call the slots, and
// works through the exports below.
typedef struct KxDBRecord KxDBRecord;
#endif

KX_API KxERR KxRecordCreateInMemory(KxDBRecord** out, KxDBTableScheme* scheme);
// addresses: one pointer-sized slot per field, or null.
KX_API KxERR KxRecordCreateInMemoryEx(KxDBRecord** out, KxDBTableScheme* scheme, void** addresses, uint32_t* size,
                                      void* buffer);
// size comes before buffer, as in KxRecordCreateInMemoryEx and opposite to the field getters. C
// converts void* silently, so a swapped pair would still compile there.
KX_API KxERR KxRecordReloadBufferInMemory(KxDBRecord* record, uint32_t* size, void* buffer);
// The pointer is passed by value, so the caller's variable still holds the old address afterwards
// and should not be used again for that reference.
KX_API KxERR KxRecordFree(KxDBRecord* record);
KX_API KxERR KxRecordClear(KxDBRecord* record);
KX_API KxERR KxRecordGetFieldsCount(KxDBRecord* record, uint32_t* count);
KX_API KxERR KxRecordGetSchemeFromRecord(KxDBRecord* record, KxDBTableScheme** out);
KX_API KxERR KxRecordGetBuffers(KxDBRecord* record, void** buffer, uint8_t** nulls);
KX_API KxERR KxRecordIsFieldNullByIndex(KxDBRecord* record, uint32_t index, uint32_t* is_null);
// Takes a scheme and not a record, so a caller can ask for the size before any record exists, for
// example to allocate the buffer for KxRecordCreateInMemoryEx.
KX_API KxERR KxRecordGetStructSize(KxDBTableScheme* scheme, uint32_t* size);
// There is no is_null output. A caller that must tell a NULL field from a real value such as 0
// should use the Ex form.
KX_API KxERR KxRecordGetField(KxDBRecord* record, const char* name, void* buffer, uint32_t* size);
KX_API KxERR KxRecordGetFieldEx(KxDBRecord* record, const char* name, void* buffer, uint32_t* size, uint32_t* is_null);
KX_API KxERR KxRecordGetFieldByIndex(KxDBRecord* record, uint32_t index, void* buffer, uint32_t* size);
KX_API KxERR KxRecordGetFieldByIndexEx(KxDBRecord* record, uint32_t index, void* buffer, uint32_t* size,
                                       uint32_t* is_null);
// Exports with C linkage cannot be overloaded, so each value type has its own name. The pointer
// type fixes the width of the result, which is why no size is passed.
KX_API KxERR KxRecordGetFieldINT8(KxDBRecord* record, const char* name, int8_t* out);
KX_API KxERR KxRecordGetFieldUINT8(KxDBRecord* record, const char* name, uint8_t* out);
KX_API KxERR KxRecordGetFieldINT16(KxDBRecord* record, const char* name, int16_t* out);
KX_API KxERR KxRecordGetFieldUINT16(KxDBRecord* record, const char* name, uint16_t* out);
KX_API KxERR KxRecordGetFieldINT32(KxDBRecord* record, const char* name, int32_t* out);
KX_API KxERR KxRecordGetFieldUINT32(KxDBRecord* record, const char* name, uint32_t* out);
KX_API KxERR KxRecordGetFieldINT64(KxDBRecord* record, const char* name, int64_t* out);
KX_API KxERR KxRecordGetFieldUINT64(KxDBRecord* record, const char* name, uint64_t* out);
// KxTIME is packed to 10 bytes, so out must point to a whole KxTIME and not to an 8-byte time
// value.
KX_API KxERR KxRecordGetFieldKxTIME(KxDBRecord* record, const char* name, KxTIME* out);
// The same set of types addressed by position. An index is tied to the field order of the record's
// scheme, while a name survives a reordering.
KX_API KxERR KxRecordGetFieldByIndexINT8(KxDBRecord* record, uint32_t index, int8_t* out);
KX_API KxERR KxRecordGetFieldByIndexUINT8(KxDBRecord* record, uint32_t index, uint8_t* out);
KX_API KxERR KxRecordGetFieldByIndexINT16(KxDBRecord* record, uint32_t index, int16_t* out);
KX_API KxERR KxRecordGetFieldByIndexUINT16(KxDBRecord* record, uint32_t index, uint16_t* out);
KX_API KxERR KxRecordGetFieldByIndexINT32(KxDBRecord* record, uint32_t index, int32_t* out);
KX_API KxERR KxRecordGetFieldByIndexUINT32(KxDBRecord* record, uint32_t index, uint32_t* out);
KX_API KxERR KxRecordGetFieldByIndexINT64(KxDBRecord* record, uint32_t index, int64_t* out);
KX_API KxERR KxRecordGetFieldByIndexUINT64(KxDBRecord* record, uint32_t index, uint64_t* out);
KX_API KxERR KxRecordGetFieldByIndexKxTIME(KxDBRecord* record, uint32_t index, KxTIME* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutScheme(KxDBRecord* record, uint32_t index, void* buffer, uint32_t* size,
                                                  const char* type, uint32_t type_size, uint32_t precision);
// is_null is inserted after size, in the middle of the list, and not appended at the end; keep
// this in mind when turning a plain call into an Ex call.
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeEx(KxDBRecord* record, uint32_t index, void* buffer, uint32_t* size,
                                                    uint32_t* is_null, const char* type, uint32_t type_size,
                                                    uint32_t precision);
// The suffix stands in for the type, type_size and precision arguments of the general form, so the
// caller must pick the one that fits the column.
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeINT8(KxDBRecord* record, uint32_t index, int8_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeUINT8(KxDBRecord* record, uint32_t index, uint8_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeINT16(KxDBRecord* record, uint32_t index, int16_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeUINT16(KxDBRecord* record, uint32_t index, uint16_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeINT32(KxDBRecord* record, uint32_t index, int32_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeUINT32(KxDBRecord* record, uint32_t index, uint32_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeINT64(KxDBRecord* record, uint32_t index, int64_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeUINT64(KxDBRecord* record, uint32_t index, uint64_t* out);
KX_API KxERR KxRecordGetFieldByIndexWithoutSchemeKxTIME(KxDBRecord* record, uint32_t index, KxTIME* out);
KX_API KxERR KxRecordSetField(KxDBRecord* record, const char* name, const void* data, uint32_t size);
KX_API KxERR KxRecordSetFieldByIndex(KxDBRecord* record, uint32_t index, const void* data, uint32_t size);
KX_API KxERR KxRecordSetFieldNull(KxDBRecord* record, const char* name);
KX_API KxERR KxRecordSetFieldNullByIndex(KxDBRecord* record, uint32_t index);
KX_API KxERR KxRecordCopyToStruct(KxDBRecord* record, void* buffer, uint32_t* size);
KX_API KxERR KxRecordCopyFromStruct(KxDBRecord* record, const void* buffer, uint32_t size);
// Destination first, as with memcpy. Both parameters have the same type, so the compiler does not
// notice swapped arguments.
KX_API KxERR KxRecordCopyRecord(KxDBRecord* destination, KxDBRecord* source);
KX_API KxERR KxRecordBlindCopyRecord(KxDBRecord* destination, KxDBRecord* source);

// Struct composer and parser (driven through the composer and parser exports).
KX_API KxERR KxSysCreateStructComposer(IKxSysComposer** out, KxDBTableScheme* scheme);
KX_API KxERR KxSysCreateStructParser(IKxSysParser** out, KxDBTableScheme* scheme);

// Rows through composers and parsers.
KX_API KxERR KxSysComposeFieldEx(IKxSysComposer* composer, KxDBRecord* record, uint32_t index, uint32_t* is_null);
// Same as the Ex form without the is_null output, so the caller is not told through an argument
// whether the field was NULL.
KX_API KxERR KxSysComposeField(IKxSysComposer* composer, KxDBRecord* record, uint32_t index);
KX_API KxERR KxSysComposeFromRecord(IKxSysComposer* composer, KxDBRecord* record);
// The record is the second argument here as in KxSysComposeFromRecord, although the data flows the
// other way: here the record is the target.
KX_API KxERR KxSysParseToRecord(IKxSysParser* parser, KxDBRecord* record);
