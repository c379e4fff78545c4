/*
 * Finds the running program's folder through /proc/self/exe and reaches the data folder by a
 * configured path joined to it.
 */
#include "common/path/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "tav_install_paths.h"

namespace tav {

std::string ProgramDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return self.parent_path().string();
}

std::string InstalledDataDir() {
  const std::string program = ProgramDir();
  if (program.empty()) return {};
  const std::filesystem::path dir =
      (std::filesystem::path(program) / TAV_DATA_DIR_FROM_PROGRAM).lexically_normal();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::string text = dir.string();
  // Normalizing keeps a closing slash, so it is cut here; the size check leaves a bare "/" whole.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tav
