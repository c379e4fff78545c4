// The payloads of every record, CData<X> and CDataVector<X> for each record
// X of TAV_ALL_RECORDS, instantiated once in the common library
// (payload_instances.cpp) instead of in every unit that makes one: their
// virtual members (the JSON forms among them) are otherwise compiled again
// in each unit that creates such a payload. Included by the templates that
// make payloads of their record type (record objects, lists, accessors,
// replies); a unit that does not see it instantiates what it uses itself.
// The fuzzing build (TAV_IMPLICIT_PAYLOADS) reads a few records' payloads
// only: each unit there instantiates what it uses, and the common library
// holds none of them.
#pragma once

#include "common/payload/data.h"
#include "common/payload/data_vector.h"
#include "common/records/records.h"

#ifndef TAV_IMPLICIT_PAYLOADS
#define TAV_EXTERN_PAYLOADS(X)                   \
  extern template class CData<tavdata::X>;       \
  extern template class CDataVector<tavdata::X>;
TAV_ALL_RECORDS(TAV_EXTERN_PAYLOADS)
#undef TAV_EXTERN_PAYLOADS
#endif
