/* Compiled as C with the library so that its public headers stay a C
   interface: a C++-only construct outside a __cplusplus fence in any of
   them breaks the build here. */
#include "kxsys/kxsys.h"
