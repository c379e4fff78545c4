#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
  kxsys::MessageCellPool* pool = kxsys::MessageCellPool::Get();
  ASSERT_NE(pool, nullptr);
  void* small = pool->Allocate(448);
  void* large = pool->Allocate(449);
  EXPECT_TRUE(pool->InBlock(small));
  EXPECT_FALSE(pool->InBlock(large));
  EXPECT_EQ(static_cast<unsigned char*>(small)[100], 0xCC);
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

}  // namespace
