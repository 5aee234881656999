#include "fmtio/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fmtio/records.h"
#include "fmtio/transfer.h"

namespace fmtio {

namespace {

// A named scratch file is PREFIX, the process id, "-" and the six characters of mkostemp.
constexpr std::string_view PREFIX = ".ZORCVT-scratch-";
constexpr std::size_t RANDOM_CHARACTERS = 6;

// Writes go in pieces that end where the file's offset is a multiple of WRITE_PIECE, so that the
// system takes the file's pages in blocks of at most that size. A larger write takes blocks of
// 2 MiB, and a system that hands free memory back to its host (as a virtual machine may) finds
// those among what it handed back, which the host must give again page by page: 1 GiB written
// in 4 MiB pieces took 0.17 s one time and 0.65-1.65 s another, in pieces cut at 1 MiB 0.17 s
// every time.
constexpr int64_t WRITE_PIECE = int64_t{1} << 20;

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// The process id in a name of a named scratch file; false for any other name.
bool scratch_process(std::string_view name, pid_t& pid) {
  if (!name.starts_with(PREFIX)) return false;
  name.remove_prefix(PREFIX.size());
  const char* end = name.data() + name.size();
  const auto [after, error] = std::from_chars(name.data(), end, pid);
  return error == std::errc{} && pid > 0 && name.front() != '0' &&
         end - after == static_cast<std::ptrdiff_t>(1 + RANDOM_CHARACTERS) && *after == '-';
}

// Removes the named scratch files that runs killed between the creation of theirs and its unlink
// left in dir: empty regular files of this user whose process is gone. A file in use is never
// one of them: it is unlinked before its first byte.
void remove_left_behind(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  const int at = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    pid_t pid = 0;
    struct stat st {};
    if (!scratch_process(entry->d_name, pid) ||
        fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != 0 || st.st_uid != geteuid() || kill(pid, 0) == 0 || errno != ESRCH)
      continue;
    static_cast<void>(unlinkat(at, entry->d_name, 0));  // another run may have removed it first
  }
  closedir(listing);
}

}  // namespace

int open_scratch() {
  const std::string dir = temporary_directory();
  // O_EXCL: the unnamed file can never be given a name later.
  const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // The file system makes no unnamed files: a name of its own for the moment of its creation.
  remove_left_behind(dir);
  std::string name = dir + "/" + std::string(PREFIX) + std::to_string(getpid()) + "-" +
                     std::string(RANDOM_CHARACTERS, 'X');
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  // A name already gone was taken by a run that saw no process of that id (in another pid
  // namespace): the file has no name, as wanted.
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    close(named);
    return -1;
  }
  return named;
}

bool write_scratch(int fd, int64_t offset, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const auto n = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(bytes.size()), WRITE_PIECE - offset % WRITE_PIECE));
    // write_fully only reads the piece; its type lacks the const.
    iovec piece{const_cast<unsigned char*>(bytes.data()), n};
    if (write_fully(fd, std::span(&piece, 1), static_cast<off_t>(offset)) != STATUS_OK)
      return false;
    offset += static_cast<int64_t>(n);
    bytes = bytes.subspan(n);
  }
  return true;
}

bool ScratchEnd::append(std::span<const unsigned char> bytes) {
  if (!write_scratch(fd, written, bytes)) return false;
  written += static_cast<int64_t>(bytes.size());
  return true;
}

bool ScratchEnd::pad(unsigned char fill) {
  std::array<unsigned char, RECORD_BYTES> filler{};
  filler.fill(fill);
  const auto left =
      static_cast<std::size_t>((RECORD_BYTES - written % RECORD_BYTES) % RECORD_BYTES);
  return append(std::span(filler).first(left));
}

}  // namespace fmtio
