// Library start-up and process services. The library has no entry point of
// the kind the original platform calls: a constructor function of the
// shared library creates the process-wide registries when it is loaded
// (before any export can run) and a destructor function tears them down
// when it is unloaded. Neither starts a thread or waits for one. The
// exports (loading other libraries, version texts, process priority and
// affinity from the INI) may be called from any thread.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_ini.h"

// A name without any '.' gets ".so" appended; null when loading fails.
KX_API void* KxDLLoadLibrary(const char* name, int unused);
KX_API KxERR KxDLLFreeLibrary(void* module);
KX_API void* KxDLLGetProcAddress(void* module, const char* function);
// Text of the calling thread's last error, cut to the buffer; with size 0 a
// constant empty text and the buffer untouched.
KX_API const char* KxDLLGetLastError(char* buffer, uint32_t size);
KX_API KxERR KxGetMajorVersion(const char** text);
KX_API KxERR KxGetVersion(const char** text);
// Reads "affinity" and "priority" of the section from the process-wide
// INI; process 0 is this process.
KX_API KxERR InitializeProcessParamsFromIni(pid_t process, const char* section);
