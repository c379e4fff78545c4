// tav::Path, the program's file-path value: a facade over the POCO path
// class that keeps POCO's headers out of its callers. Every operation
// forwards unchanged to the POCO operation of the same name; POCO's
// exceptions pass through. Separators follow the platform's native style.
// A plain value owned by its holder; one object is used by one thread at a
// time, the static operations are safe on any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tav {

class PathImp;

class Path {
 public:
  // The path styles, passed through as integers.
  enum Style : int {
    PATH_UNIX = 0,
    PATH_URI = PATH_UNIX,
    PATH_WINDOWS = 1,
    PATH_VMS = 2,
    PATH_NATIVE = 3,
    PATH_GUESS = 4
  };
  using StringVec = std::vector<std::string>;

  Path();
  explicit Path(bool absolute);
  Path(const char* path);  // NOLINT: converts like the POCO path
  Path(const char* path, int style);
  Path(const std::string& path);  // NOLINT
  Path(const std::string& path, int style);
  Path(const Path& path);
  Path(const Path& parent, const std::string& fileName);
  Path(const Path& parent, const char* fileName);
  Path(const Path& parent, const Path& relative);
  ~Path();

  Path& operator=(const Path& path);
  Path& operator=(const std::string& path);
  Path& operator=(const char* path);
  void swap(Path& path);
  Path& assign(const std::string& path);
  Path& assign(const std::string& path, int style);
  Path& assign(const Path& path);
  Path& assign(const char* path);

  std::string toString() const;
  std::string toString(int style) const;
  Path& parse(const std::string& path);
  Path& parse(const std::string& path, int style);
  bool tryParse(const std::string& path);
  bool tryParse(const std::string& path, int style);
  Path& parseDirectory(const std::string& path);
  Path& parseDirectory(const std::string& path, int style);

  Path& makeDirectory();
  Path& makeFile();
  Path& makeParent();
  Path& makeAbsolute();
  Path& makeAbsolute(const Path& base);
  Path& append(const Path& path);
  Path& resolve(const Path& path);
  Path& setNode(const std::string& node);
  Path& setDevice(const std::string& device);
  Path& pushDirectory(const std::string& dir);
  Path& popDirectory();
  Path& popFrontDirectory();
  Path& setFileName(const std::string& name);
  Path& setBaseName(const std::string& name);
  Path& setExtension(const std::string& extension);
  Path& clear();

  bool isAbsolute() const;
  bool isRelative() const;
  bool isDirectory() const;
  bool isFile() const;
  const std::string& getNode() const;
  const std::string& getDevice() const;
  int depth() const;
  const std::string& directory(int n) const;
  const std::string& operator[](int n) const;
  const std::string& getFileName() const;
  std::string getBaseName() const;
  std::string getExtension() const;
  const std::string& version() const;
  Path parent() const;
  Path absolute() const;
  Path absolute(const Path& base) const;

  static Path forDirectory(const std::string& path);
  static Path forDirectory(const std::string& path, int style);
  static std::string current();
  static std::string home();
  static std::string temp();
  static std::string null();
  static std::string expand(const std::string& path);
  static bool find(const std::string& pathList, const std::string& name, Path& path);
  static bool find(StringVec::const_iterator it, StringVec::const_iterator end, const std::string& name, Path& path);
  static std::string transcode(const std::string& path);
  // The file-system roots; without drive letters, the root alone.
  static void listRoots(std::vector<std::string>& roots);
  static char separator();
  static char pathSeparator();

 private:
  explicit Path(std::unique_ptr<PathImp> imp);

  std::unique_ptr<PathImp> imp_;
};

}  // namespace tav
