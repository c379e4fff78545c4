// INI files of the library: the process-wide INI (handle -1) and further
// files opened by handle, each reached through the IKxIni interface. The
// library's implementation keeps no copy of the file: every call goes to
// the file layer, which locks, reads or rewrites and closes the file, so
// processes sharing a file see each other's latest writes. Values may hold
// "{{env.NAME}}" references to environment variables. Every export may be
// called from any thread; each object serialises its own operations.
#pragma once

#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kx_rc.h"
#include "kxsys/kxsys_export.h"

typedef intptr_t KxIniHandle;  // -1: the process-wide INI
#define KX_INI_PROCESS ((KxIniHandle)-1)

typedef int (*KxIniKeyCallback)(const char* section, const char* key, const char* value, void* param);
typedef int (*KxIniSectionCallback)(const char* section, void* param);

// The interface of one INI file; callers may pass their own implementation
// to KxIniOpenEx and KxIniCustOpenEx, so the slot order is fixed.
#ifdef __cplusplus
class IKxIni : public kxsys::IRc {
 public:
  virtual KxERR Open(const char* file_name, uint32_t options) = 0;
  virtual int IsOpened() = 0;
  virtual KxERR Close() = 0;
  virtual int32_t GetInt(const char* section, const char* key, int32_t default_value) = 0;
  virtual uint32_t GetStr(char* buffer, uint32_t size, const char* section, const char* key,
                          const char* default_text) = 0;
  virtual KxERR GetSection(char* buffer, uint32_t* size, const char* section) = 0;
  virtual KxERR WriteInt(const char* section, const char* key, int32_t value) = 0;
  virtual KxERR WriteStr(const char* section, const char* key, const char* value) = 0;
  virtual KxERR WriteSection(const char* section, const char* text) = 0;
  virtual KxERR EnumKeys(const char* section, KxIniKeyCallback callback, void* param) = 0;
  virtual KxERR EnumSections(KxIniSectionCallback callback, void* param) = 0;
  virtual KxERR GetFileName(char* buffer, uint32_t* size) = 0;
};
#else
typedef struct IKxIni IKxIni;
#endif

// Options: bit 0 makes Open create a missing file and its directories.
KX_API KxERR KxIniOpen(const char* file_name);
KX_API KxERR KxIniOpenEx(const char* file_name, IKxIni* object);
KX_API KxERR KxIniClose(void);
KX_API int KxIniIsOpened(void);
KX_API KxERR KxIniGetFileName(KxIniHandle handle, char* buffer, uint32_t* size);
KX_API KxERR KxIniGetOpt(uint32_t* options);
KX_API KxERR KxIniSetOpt(uint32_t options);
KX_API KxERR KxIniCustOpen(KxIniHandle* handle, const char* file_name);
KX_API KxERR KxIniCustOpenEx(KxIniHandle* handle, const char* file_name, IKxIni* object);
KX_API KxERR KxIniCustClose(KxIniHandle handle);
KX_API uint32_t KxIniCustGetStr(KxIniHandle handle, char* buffer, uint32_t size, const char* section, const char* key,
                                const char* default_text);
KX_API int32_t KxIniCustGetInt(KxIniHandle handle, const char* section, const char* key, int32_t default_value);
KX_API KxERR KxIniCustGetSection(KxIniHandle handle, char* buffer, uint32_t* size, const char* section);
KX_API KxERR KxIniCustEnumKeys(KxIniHandle handle, const char* section, KxIniKeyCallback callback, void* param);
KX_API KxERR KxIniCustEnumSections(KxIniHandle handle, KxIniSectionCallback callback, void* param);
KX_API KxERR KxIniCustWriteStr(KxIniHandle handle, const char* section, const char* key, const char* value);
KX_API KxERR KxIniCustWriteInt(KxIniHandle handle, const char* section, const char* key, int32_t value);
KX_API KxERR KxIniCustWriteSection(KxIniHandle handle, const char* section, const char* text);
