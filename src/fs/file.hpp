// The platform file layer: the only code that turns a path text into a system call. Paths are
// Windows paths; on Linux backslashes become slashes. Errors follow the platform forms
// "open <path>: <reason>", "read ...", "write ...", "close ...", "rename <old> <new>: <reason>",
// "remove ...", "mkdir <path>: <reason>", always quoting the path exactly as passed, and keep the
// system error number (errno, or the Windows error code) for isNotExist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril::fs {

class File final : public Reader {
 public:
  // Opens for reading only, without locking: other programs may read and write meanwhile.
  // A folder opens too; its first read fails with "read <path>: is a directory".
  static Result<File> openRead(std::string_view path);
  // Opens for reading and writing, created when missing and truncated when present, mode 0666,
  // shared with other programs and not inherited by child processes. A link (a reparse point on
  // Windows) at the file's own name is refused rather than followed; links on the way to it are
  // followed as usual.
  static Result<File> createTruncate(std::string_view path);
  // Creates a new file of our own: whatever stands at the name is removed first (a link itself,
  // never what it points to; a hard link's other names keep their content) and the file is then
  // created exclusively, so nothing planted there is ever written through, and a file that
  // cannot be removed (held open by another program without delete sharing, read-only) is an
  // error rather than written to: "remove <path>: <reason>". A folder at the name fails with
  // "open <path>: is a directory".
  // Otherwise as createTruncate: read and write, mode 0666, shared, not inherited.
  static Result<File> createFresh(std::string_view path);
  // Creates a file that must not exist yet (a link at the name counts as existing), for reading
  // and writing. On Linux with the given mode less the umask, as any program's files; on
  // Windows a mode without group or other bits (0600) gives the file a protected DACL for the
  // current user alone, and any other mode the folder's inherited rights. Its error for an
  // existing file answers true to isExist.
  static Result<File> createNew(std::string_view path, unsigned mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;  // closes, ignoring a failure

  // Reads up to buf.size() bytes; 0 at the end of the file. Errors: "read <path>: <reason>".
  Result<std::size_t> read(std::span<std::byte> buf) override;
  // Writes the whole block, going on after partial writes. Errors: "write <path>: <reason>", or
  // "short write" alone when the system accepts no byte at all without saying why.
  Status writeAll(std::span<const std::byte> data);
  // Closes once; later calls do nothing. Errors: "close <path>: <reason>".
  Status close();

  const std::string& path() const noexcept { return path_; }

 private:
  // A descriptor on Linux, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE there) when closed.
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = -1;
  std::string path_;
};

// Renames, replacing an existing file at `to`. On Windows a rename refused because another
// program holds one of the files (an antivirus, an indexer or a cloud client looking at a new
// file) is tried again for about two seconds. Errors: "rename <from> <to>: <reason>".
Status rename(std::string_view from, std::string_view to);
// Removes a file (never a folder). Errors: "remove <path>: <reason>".
Status remove(std::string_view path);
// Creates the folder and its missing parents with the given mode; an existing folder is success,
// anything else in the way an error. Errors: "mkdir <path>: <reason>", naming the folder whose
// creation failed ("mkdir <path>: not a directory" when a file stands there).
Status mkdirAll(std::string_view path, unsigned mode = 0755);

// For open errors: true when the error (or an error it wraps) says that the file or a folder on
// its path does not exist. A file standing where a folder of the path should be counts as a
// missing folder, as Windows reports it ("path not found").
bool isNotExist(const Error& error);
// True when the error (or one it wraps) says that the file already exists.
bool isExist(const Error& error);

}  // namespace tessaril::fs
