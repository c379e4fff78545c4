// Export markers of the KxSys shared library. KX_API marks a plain C export
// (default visibility, C linkage); KX_INTERNAL marks a C++ entry point that
// the library's own tests reach from outside the hidden symbol set.
#pragma once

#ifdef __cplusplus
#define KX_EXTERN_C extern "C"
#else
#define KX_EXTERN_C
#endif

#define KX_API KX_EXTERN_C __attribute__((visibility("default")))
#define KX_INTERNAL __attribute__((visibility("default")))
