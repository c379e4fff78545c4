// The payload instances of payload_instances.h.
#include "common/payload/payload_instances.h"

#ifndef TAV_IMPLICIT_PAYLOADS
#define TAV_PAYLOADS(X)                   \
  template class CData<tavdata::X>;       \
  template class CDataVector<tavdata::X>;
// Uses the same list as the header's extern declarations, so each declared instance has its
// definition.
TAV_ALL_RECORDS(TAV_PAYLOADS)
#undef TAV_PAYLOADS
#endif
