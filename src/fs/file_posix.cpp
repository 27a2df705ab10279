// Linux stand-in for the Windows file system: backslashes become slashes, a missing file and a
// missing folder on the path both read as "does not exist", and an embedded NUL is refused as
// an invalid name before it could cut the path short.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/file.hpp"
#include "fs/folder.hpp"
#include "fs/folder_ends.hpp"
#include "fs/read_ahead.hpp"

namespace tessaril::fs {
namespace {

// Linux moves at most this much in one read or write call anyway.
constexpr std::size_t kMaxIO = 1u << 30;

bool hasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

std::string systemPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The system's reason in lower case ("no such file or directory"). strerrordesc_np rather than
// strerror: the GUI sets the user's locale, and the reason must not turn French or German
// halfway through a French message.
std::string reasonText(int err) {
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr) return "errno " + std::to_string(err);
  std::string text(desc);
  // Lower the first letter of a plain word only, so "RPC struct is bad" keeps its acronym.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error platformError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op).append(" ").append(path).append(": ").append(reasonText(err));
  return Error(std::move(text), err);
}

Result<int> openPath(std::string_view path, int flags, mode_t mode) {
  if (hasNul(path)) return platformError("open", path, EINVAL);
  const std::string sys = systemPath(path);
  int fd;
  do {
    fd = ::open(sys.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return platformError("open", path, errno);
  return fd;
}

Kind kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return Kind::Link;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISREG(mode)) return Kind::File;
  return Kind::Other;
}

}  // namespace

Result<File> File::openRead(std::string_view path) {
  // O_NONBLOCK only so that a FIFO without a writer cannot hang the open; reads block as usual
  // once it is cleared. It changes nothing for files and folders.
  auto fd = openPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (!fd) return std::move(fd).error();
  int flags = ::fcntl(*fd, F_GETFL);
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int err = errno;
    ::close(*fd);
    return platformError("open", path, err);
  }
  return File(*fd, std::string(path));
}

Result<File> File::createTruncate(std::string_view path) {
  // O_NOFOLLOW: a link planted at the file's own name would otherwise have us write wherever it
  // points, outside the folder the caller checked. Links higher up the path are still followed.
  auto fd = openPath(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!fd) return std::move(fd).error();
  return File(*fd, std::string(path));
}

Result<File> File::createFresh(std::string_view path) {
  if (hasNul(path)) return platformError("open", path, EINVAL);
  // A removal that fails says so; Linux answers EISDIR for a folder, which is the open's reason
  // (there is no file to remove), and a missing folder on the way is the open's to report.
  if (::unlink(systemPath(path).c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    const int err = errno;
    return platformError(err == EISDIR ? "open" : "remove", path, err);
  }
  // O_EXCL with O_NOFOLLOW: whatever appears at the name in between, even a dangling link, makes
  // this fail rather than be written through.
  auto fd = openPath(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!fd) return std::move(fd).error();
  return File(*fd, std::string(path));
}

Result<File> File::createNew(std::string_view path, unsigned mode) {
  // O_EXCL refuses any existing name, a dangling link included, and follows none. The umask
  // takes its bits from the mode, as for any file the user makes.
  auto fd = openPath(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (!fd) return std::move(fd).error();
  return File(*fd, std::string(path));
}

Result<std::size_t> File::read(std::span<std::byte> buf) {
  if (handle_ < 0) return platformError("read", path_, EBADF);
  const std::size_t want = std::min(buf.size(), kMaxIO);
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle_), buf.data(), want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return platformError("read", path_, errno);
  return static_cast<std::size_t>(n);
}

Status File::writeAll(std::span<const std::byte> data) {
  if (handle_ < 0) return platformError("write", path_, EBADF);
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min(data.size() - done, kMaxIO);
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platformError("write", path_, errno);
    }
    // Nothing written and no reason given: going on could loop for ever.
    if (n == 0) return Error("short write");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status File::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR: never close it twice.
  if (::close(fd) != 0 && errno != EINTR) return platformError("close", path_, errno);
  return {};
}

Status rename(std::string_view from, std::string_view to) {
  auto fail = [&](int err) {
    std::string both;
    both.append(from).append(" ").append(to);
    return platformError("rename", both, err);
  };
  if (hasNul(from) || hasNul(to)) return fail(EINVAL);
  if (::rename(systemPath(from).c_str(), systemPath(to).c_str()) != 0) return fail(errno);
  return {};
}

Status remove(std::string_view path) {
  if (hasNul(path)) return platformError("remove", path, EINVAL);
  if (::unlink(systemPath(path).c_str()) != 0) return platformError("remove", path, errno);
  return {};
}

Status mkdirAll(std::string_view path, unsigned mode) {
  if (hasNul(path)) return platformError("mkdir", path, EINVAL);

  const std::vector<std::size_t> ends = folderEnds(path, 0);

  // Walk up to the deepest folder that exists, then create downwards from there. Existing
  // parents are only looked at, never created, so a parent we may not write to is no obstacle.
  std::size_t first = 0;
  for (std::size_t i = ends.size(); i-- > 0;) {
    const std::string_view prefix = path.substr(0, ends[i]);
    struct stat st;
    if (::stat(systemPath(prefix).c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return platformError("mkdir", prefix, ENOTDIR);
      first = i + 1;
      break;
    }
  }
  for (std::size_t i = first; i < ends.size(); ++i) {
    const std::string_view prefix = path.substr(0, ends[i]);
    const std::string sys = systemPath(prefix);
    if (::mkdir(sys.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(sys.c_str(), &st) == 0) {
      // Made by someone else meanwhile: fine if it is a folder.
      if (S_ISDIR(st.st_mode)) continue;
      return platformError("mkdir", prefix, ENOTDIR);
    }
    return platformError("mkdir", prefix, err);
  }
  return {};
}

bool isNotExist(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->sysCode() == ENOENT || e->sysCode() == ENOTDIR) return true;
  }
  return false;
}

Result<std::vector<FolderEntry>> listFolder(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return platformError("open", path, EINVAL);
  const std::string sys = systemPath(path);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(sys.c_str()), ::closedir);
  if (!dir) return platformError("open", path, errno);
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return platformError("read", path, errno);
      return entries;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Kind kind;
    switch (e->d_type) {
      case DT_LNK: kind = Kind::Link; break;
      case DT_DIR: kind = Kind::Folder; break;
      case DT_REG: kind = Kind::File; break;
      case DT_UNKNOWN: {
        // Some file systems do not say: ask.
        struct stat st;
        const std::string full = sys + "/" + std::string(name);
        kind = ::lstat(full.c_str(), &st) == 0 ? kindOf(st.st_mode) : Kind::Other;
        break;
      }
      default: kind = Kind::Other;
    }
    entries.push_back({std::string(name), kind});
  }
}

Result<Resolved> resolve(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return platformError("open", path, EINVAL);
  const std::string sys = systemPath(path);
  std::unique_ptr<char, void (*)(void*)> real(::realpath(sys.c_str(), nullptr), std::free);
  if (!real) return platformError("open", path, errno);
  struct stat st;
  if (::stat(real.get(), &st) != 0) return platformError("open", path, errno);
  Resolved out{real.get(), kindOf(st.st_mode), 0};
  if (out.kind == Kind::File) out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

Result<Kind> nameKind(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return platformError("open", path, EINVAL);
  struct stat st;
  if (::lstat(systemPath(path).c_str(), &st) != 0) return platformError("open", path, errno);
  return kindOf(st.st_mode);
}

bool isExist(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->sysCode() == EEXIST) return true;
  }
  return false;
}

// glibc's mutex and condition variable wait on futexes already.
struct ReadAhead::Gate::State {
  std::mutex mutex;
  std::condition_variable condition;
};

ReadAhead::Gate::Gate() : state_(std::make_unique<State>()) {}
ReadAhead::Gate::~Gate() = default;
void ReadAhead::Gate::lock() {
  state_->mutex.lock();
}
void ReadAhead::Gate::unlock() {
  state_->mutex.unlock();
}
void ReadAhead::Gate::wait() {
  std::unique_lock held(state_->mutex, std::adopt_lock);
  state_->condition.wait(held);
  held.release();
}
void ReadAhead::Gate::wakeAll() {
  state_->condition.notify_all();
}

void ReadAhead::onForkedChild(void (*forget)()) {
  ::pthread_atfork(nullptr, nullptr, forget);
}

}  // namespace tessaril::fs
