#include "fmtio/new_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "fmtio/status.h"

namespace fmtio::internal {

namespace {

constexpr std::size_t HIDDEN_EXTRA = 8;  // a hidden name is "." NAME "." and six characters
constexpr int HIDDEN_TRIES = 100;        // new characters while a name is taken already

std::string self_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in the directory is the file `ours`, links not followed.
bool names_file(int directory, const std::string& name, const struct stat& ours) {
  struct stat now {};
  return fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, ours);
}

// Removes name from the directory while it still is the file `ours`: true when it is gone.
bool remove_if_ours(int directory, const std::string& name, const struct stat& ours) {
  return names_file(directory, name, ours) && unlinkat(directory, name.c_str(), 0) == 0;
}

std::size_t longest_name(int directory) {
  const long n = fpathconf(directory, _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// Six characters of [0-9A-Za-z], new ones at each call.
std::string random_characters() {
  static constexpr char ALPHABET[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::array<unsigned char, 6> bytes{};
  if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
    // Without the system's random bytes, the clock, the process and a count still differ.
    static uint64_t calls = 0;
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    uint64_t x = (static_cast<uint64_t>(t.tv_nsec) ^ static_cast<uint64_t>(getpid()) << 32) +
                 ++calls * 0x9E3779B97F4A7C15u;
    for (unsigned char& b : bytes) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      b = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string text;
  for (const unsigned char b : bytes) text.push_back(ALPHABET[b % (sizeof ALPHABET - 1)]);
  return text;
}

std::string hidden_name(const std::string& last) { return "." + last + "." + random_characters(); }

// An unnamed file in the directory, used only when /proc/self/fd shows it (the same device and
// inode), since its name is taken through that link; otherwise -1.
int make_unnamed(const Place& place) {
  const int fd = openat(place.directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return -1;
  struct stat st {}, shown {};
  if (fstat(fd, &st) == 0 && stat(self_link(fd).c_str(), &shown) == 0 && same_file(st, shown))
    return fd;
  close(fd);
  return -1;
}

// A hidden file in the directory, created exclusively with mode 0666 less the umask. It is then
// moved to a second hidden name as it will move to its name at the end, which tells how the file
// system lets it: a rename that replaces nothing, else a link and the removal of the hidden name.
// Sets fd, hidden, how and its identity (as the hidden name shows it: a file system may give each
// link an inode of its own); false, with nothing left behind, where the hidden name would be too
// long, no hidden file can be made, or neither way works.
bool make_hidden(const Place& place, int& fd, std::string& hidden, Naming& how,
                 struct stat& identity) {
  const int d = place.directory;
  if (place.last.size() + HIDDEN_EXTRA > longest_name(d)) return false;
  std::string first;
  for (int tries = 0; fd < 0 && tries < HIDDEN_TRIES; ++tries) {
    first = hidden_name(place.last);
    fd = openat(d, first.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat ours {};
  static_cast<void>(fstat(fd, &ours));  // as in create_new
  for (int tries = 0; tries < HIDDEN_TRIES; ++tries) {
    const std::string second = hidden_name(place.last);
    if (renameat2(d, first.c_str(), d, second.c_str(), RENAME_NOREPLACE) == 0) {
      identity = ours;
      hidden = second;
      how = Naming::RENAME;
      return true;
    }
    if (errno == EEXIST) continue;
    if (linkat(d, first.c_str(), d, second.c_str(), 0) == 0) {
      if (fstatat(d, second.c_str(), &identity, AT_SYMLINK_NOFOLLOW) == 0 &&
          remove_if_ours(d, first, ours)) {
        hidden = second;
        how = Naming::LINK;
        return true;
      }
      static_cast<void>(remove_if_ours(d, second, identity));
      break;
    }
    if (errno != EEXIST) break;
  }
  static_cast<void>(remove_if_ours(d, first, ours));
  close(fd);
  fd = -1;
  return false;
}

}  // namespace

int open_failure(int status) {
  return (errno == EMFILE || errno == ENFILE) ? STATUS_NO_HANDLES : status;
}

int place_of(const std::string& path, Place& place) {
  if (path.empty() || path.back() == '/' || path.size() >= PATH_MAX) return STATUS_CREATE_FAILED;
  const std::size_t slash = path.rfind('/');
  const bool here = slash == std::string::npos;
  const std::string directory = here ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
  place.last = here ? path : path.substr(slash + 1);
  place.directory = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (place.directory < 0) return open_failure(STATUS_CREATE_FAILED);
  struct stat st {};
  int status = STATUS_OK;
  if (fstatat(place.directory, place.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    status = STATUS_EXISTS;
  } else if (errno != ENOENT || place.last.size() > longest_name(place.directory)) {
    status = STATUS_CREATE_FAILED;
  }
  if (status != STATUS_OK) {
    close(place.directory);
    place.directory = -1;
  }
  return status;
}

int create_new(const Place& place, bool under_name, NewFile& made, int& fd,
               struct stat& identity) {
  std::string hidden;
  Naming how = Naming::LINK_FD;
  struct stat st {};
  fd = make_unnamed(place);
  int status = STATUS_OK;
  if (fd < 0 && !make_hidden(place, fd, hidden, how, st)) {
    how = Naming::DONE;
    // Exclusive: an existing name, or a link to anything (even to nothing), fails untouched.
    if (under_name) {
      fd = openat(place.directory, place.last.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (fd < 0) {
      status = !under_name        ? STATUS_CREATE_FAILED
               : errno == EEXIST ? STATUS_EXISTS
                                 : open_failure(STATUS_CREATE_FAILED);
      close(place.directory);
      return status;
    }
  }
  // The identity by which a failed run recognises its own file. fstat of a descriptor just
  // opened does not fail; if it did, the zero identity would match no name and remove nothing.
  if (hidden.empty()) static_cast<void>(fstat(fd, &st));
  identity = st;
  made.place = place;
  made.naming = how;
  made.hidden = hidden;
  made.created = true;
  return STATUS_OK;
}

bool unnamed_in(const NewFile& made, const Place& place) {
  struct stat there {}, now {};
  return made.naming != Naming::DONE && fstat(made.place.directory, &there) == 0 &&
         fstat(place.directory, &now) == 0 && same_file(there, now);
}

int give_name(NewFile& made, int fd, struct stat& identity) {
  const int d = made.place.directory;
  const char* last = made.place.last.c_str();
  switch (made.naming) {
    case Naming::DONE: return STATUS_OK;
    case Naming::LINK_FD:
      if (linkat(AT_FDCWD, self_link(fd).c_str(), d, last, AT_SYMLINK_FOLLOW) != 0)
        return STATUS_CREATE_FAILED;
      break;
    case Naming::RENAME:
      if (!names_file(d, made.hidden, identity) ||
          renameat2(d, made.hidden.c_str(), d, last, RENAME_NOREPLACE) != 0)
        return STATUS_CREATE_FAILED;
      made.hidden.clear();
      break;
    case Naming::LINK: {
      const struct stat hidden_identity = identity;
      if (!names_file(d, made.hidden, hidden_identity) ||
          linkat(d, made.hidden.c_str(), d, last, 0) != 0)
        return STATUS_CREATE_FAILED;
      // Named: from here a failed end removes the name (and the hidden name, while it stays).
      made.naming = Naming::DONE;
      static_cast<void>(fstatat(d, last, &identity, AT_SYMLINK_NOFOLLOW));
      if (!remove_if_ours(d, made.hidden, hidden_identity)) return STATUS_CREATE_FAILED;
      made.hidden.clear();
      break;
    }
  }
  made.naming = Naming::DONE;
  return STATUS_OK;
}

void drop_unnamed(NewFile& made, const struct stat& identity) {
  if (made.naming == Naming::DONE) return;
  if (!made.hidden.empty() && remove_if_ours(made.place.directory, made.hidden, identity))
    made.hidden.clear();
  made.created = !made.hidden.empty();
}

void remove_new_file(NewFile& made, const struct stat& identity) {
  made.created = false;
  const int d = made.place.directory;
  if (!made.hidden.empty()) static_cast<void>(remove_if_ours(d, made.hidden, identity));
  if (made.naming == Naming::DONE) static_cast<void>(remove_if_ours(d, made.place.last, identity));
}

void forget_new_file(NewFile& made) {
  if (made.place.directory >= 0) close(made.place.directory);
  made = NewFile{};
}

}  // namespace fmtio::internal
