/*
 * Backs each Path with a heap-held Poco::Path inside PathImp, so callers see only a pointer to an
 * incomplete type. Calls unwrap their Path arguments, run on the held path and come back as plain
 * values, as *this for chaining, or as a new Path around a fresh PathImp. A Path keeps its PathImp
 * for life: no move operation is declared, so even std::move on a Path copies and leaves the
 * source usable.
 */
#include "common/path/path.h"

#include <Poco/Path.h>

namespace tav {

class PathImp {
 public:
  PathImp() = default;
  explicit PathImp(Poco::Path p) : path(std::move(p)) {}
  virtual ~PathImp() = default;
  Poco::Path path;
};

namespace {
// A plain cast with no range check; it is right only while both enums use the same numbers, which
// the assertion below enforces at compile time.
Poco::Path::Style PocoStyle(int style) { return static_cast<Poco::Path::Style>(style); }
}  // namespace

static_assert(int(Path::PATH_UNIX) == int(Poco::Path::PATH_UNIX) &&
              int(Path::PATH_WINDOWS) == int(Poco::Path::PATH_WINDOWS) &&
              int(Path::PATH_VMS) == int(Poco::Path::PATH_VMS) &&
              int(Path::PATH_NATIVE) == int(Poco::Path::PATH_NATIVE) &&
              int(Path::PATH_GUESS) == int(Poco::Path::PATH_GUESS));

// Takes over a finished PathImp, which must not be null, since the other members dereference it
// unchecked.
Path::Path(std::unique_ptr<PathImp> imp) : imp_(std::move(imp)) {}
Path::Path() : imp_(std::make_unique<PathImp>()) {}
Path::Path(bool absolute) : imp_(std::make_unique<PathImp>(Poco::Path(absolute))) {}
Path::Path(const char* path) : imp_(std::make_unique<PathImp>(Poco::Path(path))) {}
Path::Path(const char* path, int style) : imp_(std::make_unique<PathImp>(Poco::Path(path, PocoStyle(style)))) {}
Path::Path(const std::string& path) : imp_(std::make_unique<PathImp>(Poco::Path(path))) {}
Path::Path(const std::string& path, int style) : imp_(std::make_unique<PathImp>(Poco::Path(path, PocoStyle(style)))) {}
// Copies the held path, not the pointer, so changing one Path leaves the other alone.
Path::Path(const Path& path) : imp_(std::make_unique<PathImp>(path.imp_->path)) {}
// The parent counts as a folder even without a closing slash: "/a/b" with "c" gives "/a/b/c".
Path::Path(const Path& parent, const std::string& fileName)
    : imp_(std::make_unique<PathImp>(Poco::Path(parent.imp_->path, fileName))) {}
Path::Path(const Path& parent, const char* fileName)
    : imp_(std::make_unique<PathImp>(Poco::Path(parent.imp_->path, fileName))) {}
// Resolves instead of joining: the parent's file name is replaced, so "/a/b" with "c" gives
// "/a/c", and an absolute second path wins outright.
Path::Path(const Path& parent, const Path& relative)
    : imp_(std::make_unique<PathImp>(Poco::Path(parent.imp_->path, relative.imp_->path))) {}
// Defaulted here, where PathImp is complete; in the header unique_ptr could not delete the
// forward-declared type.
Path::~Path() = default;

Path& Path::operator=(const Path& path) {
  imp_->path = path.imp_->path;
  return *this;
}
Path& Path::operator=(const std::string& path) {
  imp_->path = path;
  return *this;
}
Path& Path::operator=(const char* path) {
  imp_->path = path;
  return *this;
}
void Path::swap(Path& path) { imp_->path.swap(path.imp_->path); }

// Expands to two statements, so it fits only as a whole braced body, whose semicolon completes the
// return. makeFile() becomes "imp_->path.makeFile(); return *this;", handing back the wrapper
// rather than POCO's own reference, so that calls chain on Path.
#define TAV_PATH_FORWARD(call) \
  imp_->path.call; \
  return *this

Path& Path::assign(const std::string& path) { TAV_PATH_FORWARD(assign(path)); }
Path& Path::assign(const std::string& path, int style) { TAV_PATH_FORWARD(assign(path, PocoStyle(style))); }
Path& Path::assign(const Path& path) { TAV_PATH_FORWARD(assign(path.imp_->path)); }
Path& Path::assign(const char* path) { TAV_PATH_FORWARD(assign(path)); }

std::string Path::toString() const { return imp_->path.toString(); }
std::string Path::toString(int style) const { return imp_->path.toString(PocoStyle(style)); }
Path& Path::parse(const std::string& path) { TAV_PATH_FORWARD(parse(path)); }
Path& Path::parse(const std::string& path, int style) { TAV_PATH_FORWARD(parse(path, PocoStyle(style))); }
// A syntax error gives false and leaves the current path as it was, where parse throws.
bool Path::tryParse(const std::string& path) { return imp_->path.tryParse(path); }
bool Path::tryParse(const std::string& path, int style) { return imp_->path.tryParse(path, PocoStyle(style)); }
Path& Path::parseDirectory(const std::string& path) { TAV_PATH_FORWARD(parseDirectory(path)); }
Path& Path::parseDirectory(const std::string& path, int style) {
  TAV_PATH_FORWARD(parseDirectory(path, PocoStyle(style)));
}

Path& Path::makeDirectory() { TAV_PATH_FORWARD(makeDirectory()); }
Path& Path::makeFile() { TAV_PATH_FORWARD(makeFile()); }
Path& Path::makeParent() { TAV_PATH_FORWARD(makeParent()); }
Path& Path::makeAbsolute() { TAV_PATH_FORWARD(makeAbsolute()); }
Path& Path::makeAbsolute(const Path& base) { TAV_PATH_FORWARD(makeAbsolute(base.imp_->path)); }
// Unlike resolve, this treats the current path as a folder and ignores whether the argument is
// absolute: "/a/b" append "c" gives "/a/b/c", resolve gives "/a/c".
Path& Path::append(const Path& path) { TAV_PATH_FORWARD(append(path.imp_->path)); }
Path& Path::resolve(const Path& path) { TAV_PATH_FORWARD(resolve(path.imp_->path)); }
Path& Path::setNode(const std::string& node) { TAV_PATH_FORWARD(setNode(node)); }
Path& Path::setDevice(const std::string& device) { TAV_PATH_FORWARD(setDevice(device)); }
Path& Path::pushDirectory(const std::string& dir) { TAV_PATH_FORWARD(pushDirectory(dir)); }
Path& Path::popDirectory() { TAV_PATH_FORWARD(popDirectory()); }
Path& Path::popFrontDirectory() { TAV_PATH_FORWARD(popFrontDirectory()); }
Path& Path::setFileName(const std::string& name) { TAV_PATH_FORWARD(setFileName(name)); }
Path& Path::setBaseName(const std::string& name) { TAV_PATH_FORWARD(setBaseName(name)); }
Path& Path::setExtension(const std::string& extension) { TAV_PATH_FORWARD(setExtension(extension)); }
Path& Path::clear() { TAV_PATH_FORWARD(clear()); }

#undef TAV_PATH_FORWARD

bool Path::isAbsolute() const { return imp_->path.isAbsolute(); }
bool Path::isRelative() const { return imp_->path.isRelative(); }
bool Path::isDirectory() const { return imp_->path.isDirectory(); }
bool Path::isFile() const { return imp_->path.isFile(); }
// The reference points into the held path, so it lasts only until this Path is changed or
// destroyed; copy the text to keep it longer.
const std::string& Path::getNode() const { return imp_->path.getNode(); }
const std::string& Path::getDevice() const { return imp_->path.getDevice(); }
int Path::depth() const { return imp_->path.depth(); }
// Valid indexes run from 0 to depth(), and depth() itself yields the file name. For "/a/b/c.txt",
// 1 is "b" and 2 is "c.txt".
const std::string& Path::directory(int n) const { return imp_->path.directory(n); }
const std::string& Path::operator[](int n) const { return imp_->path[n]; }
const std::string& Path::getFileName() const { return imp_->path.getFileName(); }
std::string Path::getBaseName() const { return imp_->path.getBaseName(); }
std::string Path::getExtension() const { return imp_->path.getExtension(); }
const std::string& Path::version() const { return imp_->path.version(); }
// Works on a copy, so this Path stays unchanged, unlike makeParent.
Path Path::parent() const { return Path(std::make_unique<PathImp>(imp_->path.parent())); }
Path Path::absolute() const { return Path(std::make_unique<PathImp>(imp_->path.absolute())); }
Path Path::absolute(const Path& base) const {
  return Path(std::make_unique<PathImp>(imp_->path.absolute(base.imp_->path)));
}

Path Path::forDirectory(const std::string& path) {
  return Path(std::make_unique<PathImp>(Poco::Path::forDirectory(path)));
}
Path Path::forDirectory(const std::string& path, int style) {
  return Path(std::make_unique<PathImp>(Poco::Path::forDirectory(path, PocoStyle(style))));
}
std::string Path::current() { return Poco::Path::current(); }
std::string Path::home() { return Poco::Path::home(); }
std::string Path::temp() { return Poco::Path::temp(); }
std::string Path::null() { return Poco::Path::null(); }
std::string Path::expand(const std::string& path) { return Poco::Path::expand(path); }
// Writes into the caller's held path only on a hit; after false the earlier value is still there.
bool Path::find(const std::string& pathList, const std::string& name, Path& path) {
  return Poco::Path::find(pathList, name, path.imp_->path);
}
bool Path::find(StringVec::const_iterator it, StringVec::const_iterator end, const std::string& name, Path& path) {
  return Poco::Path::find(it, end, name, path.imp_->path);
}
std::string Path::transcode(const std::string& path) { return Poco::Path::transcode(path); }
void Path::listRoots(std::vector<std::string>& roots) {
  roots.clear();
  Poco::Path::listRoots(roots);
}
char Path::separator() { return Poco::Path::separator(); }
char Path::pathSeparator() { return Poco::Path::pathSeparator(); }

}  // namespace tav
