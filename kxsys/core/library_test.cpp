#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kxsys/core/message_cell_pool.h"
#include "kxsys/kx_library.h"
#include "kxsys/kx_mq_stat.h"

namespace {

namespace fs = std::filesystem;

TEST(Library, VersionsAndLoading) {
  const char* text = nullptr;
  EXPECT_EQ(KxGetMajorVersion(nullptr), 2u);
  ASSERT_EQ(KxGetMajorVersion(&text), 0u);
  EXPECT_STREQ(text, "229");
  ASSERT_EQ(KxGetVersion(&text), 0u);
  EXPECT_TRUE(std::string(text).starts_with("229."));
  void* m = KxDLLoadLibrary("libm.so.6", 0);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(KxDLLGetProcAddress(m, "cos"), nullptr);
  EXPECT_EQ(KxDLLFreeLibrary(m), 0u);
  EXPECT_EQ(KxDLLoadLibrary("libkx_no_such_library", 0), nullptr);  // ".so" appended
  char buf[256];
  EXPECT_NE(std::string(KxDLLGetLastError(buf, sizeof buf)).find("libkx_no_such_library.so"), std::string::npos);
  char untouched[4] = {'x', 'y', 'z', 0};
  EXPECT_STREQ(KxDLLGetLastError(untouched, 0), "");
  EXPECT_STREQ(untouched, "xyz");
}

// The last error is the newest one: a loader success clears the loader's
// text, and a system error after a loader failure is reported instead.
TEST(Library, LastErrorIsNeverStale) {
  char buf[256];
  ASSERT_EQ(KxDLLoadLibrary("libkx_no_such_library", 0), nullptr);
  void* m = KxDLLoadLibrary("libm.so.6", 0);
  ASSERT_NE(m, nullptr);
  errno = EACCES;
  EXPECT_STREQ(KxDLLGetLastError(buf, sizeof buf), std::strerror(EACCES));
  EXPECT_EQ(KxDLLGetProcAddress(m, "kx_no_such_function"), nullptr);
  EXPECT_NE(std::string(KxDLLGetLastError(buf, sizeof buf)).find("kx_no_such_function"), std::string::npos);
  EXPECT_EQ(::close(-1), -1);  // EBADF, after the loader's failure
  EXPECT_STREQ(KxDLLGetLastError(buf, sizeof buf), std::strerror(EBADF));
  EXPECT_EQ(KxDLLFreeLibrary(m), 0u);
}

TEST(Library, ProcessParametersFromTheIni) {
  std::string path = (fs::temp_directory_path() / ("kxproc_" + std::to_string(getpid()) + ".ini")).string();
  EXPECT_EQ(InitializeProcessParamsFromIni(0, "proc"), 0u);  // process INI not open: nothing to do
  std::ofstream(path) << "[p1]\npriority=High\n[p2]\naffinity=0x3\n[p3]\npriority=normal\n[p4]\n";
  ASSERT_EQ(KxIniOpen(path.c_str()), 0u);
  int before = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(InitializeProcessParamsFromIni(0, "p1"), 23u);
  EXPECT_EQ(InitializeProcessParamsFromIni(0, "p2"), 4u);  // 0x3 converts to 0, a refused mask
  EXPECT_EQ(InitializeProcessParamsFromIni(0, "p4"), 0u);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
  if (before == 0) {
    EXPECT_EQ(InitializeProcessParamsFromIni(0, "p3"), 0u);
  }
  KxIniClose();
  fs::remove(path);
}

TEST(Library, RegistriesExistAfterLoad) {
  ASSERT_NE(kxsys::MessageCellPool::Get(), nullptr);
  // The process's pool has served other messages before: a pool of its own
  // shows the cells as the load makes them.
  kxsys::MessageCellPool own;
  kxsys::MessageCellPool* pool = &own;
  void* small = pool->Allocate(448);
  void* large = pool->Allocate(449);
  EXPECT_TRUE(pool->InBlock(small));
  EXPECT_FALSE(pool->InBlock(large));
  EXPECT_EQ(static_cast<unsigned char*>(small)[100], 0xCC);
  void* second = pool->Allocate(0);
  EXPECT_EQ(static_cast<unsigned char*>(second) - static_cast<unsigned char*>(small), 512);  // address order
  pool->Free(second);
  pool->Free(small);
  pool->Free(large);
  EXPECT_EQ(pool->Allocate(10), small);  // the freed cell is the head again
  pool->Free(small);
  KxMQStatModule* id = nullptr;
  int key = 0;
  const auto k = reinterpret_cast<uintptr_t>(&key);
  ASSERT_EQ(KxMQStatRegisterModule(k, "Probe", &id), 0u);
  EXPECT_EQ(KxMQStatRegisterModule(k, "Probe", &id), 0x10000u);
  EXPECT_EQ(KxMQStatRegisterModule(k, "", &id), 2u);
  EXPECT_EQ(KxMQStatUnregisterModule(id), 0u);
}

// What a copy of the library writes to standard error while it loads.
std::string LoadCopy(const std::string& path, void** handle) {
  const std::string capture = path + ".stderr";
  const int saved = ::dup(STDERR_FILENO);
  const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(capture);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(path) != std::string::npos;
}

// A second copy of the library, loaded from another path, warns once for
// each guarded module; its unload leaves the first copy's atoms (a third
// copy warns again) and the first copy's registries in place.
TEST(Library, ASecondCopyWarnsOfEachGuardedModule) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&KxGetVersion), &info), 0);
  const fs::path built = fs::canonical(info.dli_fname);
  const fs::path dir = fs::temp_directory_path() / ("kxcopy_" + std::to_string(getpid()));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::vector<std::string> modules = {"KxSysIni",    "KxSysLog",          "KxSysMsg",    "KxSysParser",
                                            "KxSysRecord", "KxSysRecordParser", "KxSysScheme", "KxSysStructParser",
                                            "KxSysTypes",  "KxMQStat"};
  std::string expected;
  for (const std::string& m : modules) expected += m + ": Module has already been loaded\n";
  for (const char* copy : {"a", "b"}) {
    SCOPED_TRACE(copy);
    const std::string path = (dir / copy / built.filename()).string();
    fs::copy_file(built, path, fs::copy_options::overwrite_existing);
    void* handle = nullptr;
    EXPECT_EQ(LoadCopy(path, &handle), expected);
    ASSERT_NE(handle, nullptr) << dlerror();
    const char* version = nullptr;
    auto get_version = reinterpret_cast<KxERR (*)(const char**)>(dlsym(handle, "KxGetVersion"));
    ASSERT_NE(get_version, nullptr);
    EXPECT_EQ(get_version(&version), 0u);
    EXPECT_EQ(dlclose(handle), 0);
    EXPECT_FALSE(Mapped(path)) << "the copy stayed loaded";
  }
  // The first copy's own registries survived the copies' unloads.
  ASSERT_NE(kxsys::MessageCellPool::Get(), nullptr);
  void* cell = kxsys::MessageCellPool::Get()->Allocate(16);
  EXPECT_TRUE(kxsys::MessageCellPool::Get()->InBlock(cell));
  kxsys::MessageCellPool::Get()->Free(cell);
  const std::string ini = (dir / "p.ini").string();
  std::ofstream(ini) << "[s]\nk=v\n";
  ASSERT_EQ(KxIniOpen(ini.c_str()), 0u);
  char value[8];
  KxIniCustGetStr(KX_INI_PROCESS, value, sizeof value, "s", "k", "");
  EXPECT_STREQ(value, "v");
  KxIniClose();
  fs::remove_all(dir);
}

}  // namespace
