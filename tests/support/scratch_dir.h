// Tests only: folders under /tmp that go with what made them, also after a
// failed assertion or a failed test, so a test run leaves nothing behind (a
// test that wants its files after a failure reads what it needs into its
// failure messages). ScratchDir: a folder of one test (/tmp/<prefix>_XXXXXX),
// removed with everything in it when the object goes. ProcessScratch(): a
// folder of the test process (/tmp/tavtest_<pid>/), made at the first call
// and removed when the process ends (a forked child that ends leaves it to
// its parent). One thread at a time.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tavtest {

// The folder of this test process, with its trailing '/'.
inline const std::string& ProcessScratch() {
  struct Folder {
    Folder() : owner(::getpid()), path("/tmp/tavtest_" + std::to_string(owner) + "/") {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      std::filesystem::create_directories(path, ec);
    }
    ~Folder() {
      std::error_code ec;
      if (::getpid() == owner) std::filesystem::remove_all(path, ec);
    }
    pid_t owner;
    std::string path;
  };
  static const Folder folder;
  return folder.path;
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavtest
