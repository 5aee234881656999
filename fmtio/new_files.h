// New files and their names, for the record files (records.cpp) alone. A new file is written where
// nobody sees it under its name: as an unnamed file (O_TMPFILE) in its directory, or where the file
// system cannot make one, under a hidden name there; give_name gives it its name at the end, never
// in place of anything. Only where a file system allows neither is it created under its name at
// once. This unit knows nothing of units or records: it works on a directory, a descriptor and the
// identity (device and inode) by which a failed run recognises its own file.
#pragma once

#include <sys/stat.h>

#include <string>

namespace fmtio::internal {

// How a new file takes its name (give_name).
enum class Naming {
  DONE,     // it has its name: created under it, or named since
  LINK_FD,  // an unnamed file, linked to the name through /proc/self/fd
  RENAME,   // a hidden file, renamed to the name without replacing anything
  LINK,     // a hidden file, linked to the name, then its hidden name removed
};

// Where a new file goes: its directory, open for the *at calls, and the last component.
struct Place {
  int directory = -1;
  std::string last;
};

// A new file of a unit: its place, whose directory stays open until forget_new_file, how it takes
// its name, and its hidden name there while it has one. A unit that holds no new file has the
// default one: named, not created.
struct NewFile {
  Place place;
  Naming naming = Naming::DONE;
  std::string hidden;
  bool created = false;  // made in this run, so a failed run removes it; stays set after the close
};

// The status of a failed open or create (errno as the call left it): STATUS_NO_HANDLES when the
// process or the system has no file handle left, otherwise status.
[[nodiscard]] int open_failure(int status);

// Opens the directory of path and checks the last component as the exclusive create would: an
// entry of that name, a dangling link included, is STATUS_EXISTS; an empty last component, a path
// or a name too long, or a directory that cannot be opened, STATUS_CREATE_FAILED. Only on success
// is place.directory open.
[[nodiscard]] int place_of(const std::string& path, Place& place);

// Makes a new file in place: an unnamed file, else a hidden one, else (only when under_name) the
// file under its name, created exclusively. On success made is the new file, which keeps place's
// directory; fd is open on it for writing, and identity is its status (for a hidden file as the
// hidden name shows it: a file system may give each link an inode of its own). Otherwise nothing
// is left behind and place's directory is closed: without under_name STATUS_CREATE_FAILED, with it
// the statuses of the exclusive create (STATUS_EXISTS for an existing name or link, dangling ones
// included; STATUS_NO_HANDLES; STATUS_CREATE_FAILED).
[[nodiscard]] int create_new(const Place& place, bool under_name, NewFile& made, int& fd,
                             struct stat& identity);

// Whether made has not taken its name yet and lies in place's directory (the same directory,
// whatever path reached it).
bool unnamed_in(const NewFile& made, const Place& place);

// Gives made, open on fd, its name, never replacing anything: a name that someone else made
// meanwhile, a dangling link included, stays as it is, and this fails (STATUS_CREATE_FAILED), as
// it does when the hidden name no longer refers to identity. A file created under its name has it
// already. Once named, identity is the status the name shows.
[[nodiscard]] int give_name(NewFile& made, int fd, struct stat& identity);

// Before the file of made is closed: a file that never took its name goes, as nobody has seen it
// under the name. made stays created only while a hidden name of it could not be removed.
void drop_unnamed(NewFile& made, const struct stat& identity);

// Removes what a failed run leaves of made, a created file, which is no longer created
// afterwards: its hidden name while it has one, and its name once it has taken it, each only while
// it still refers to identity. A failed removal is ignored.
void remove_new_file(NewFile& made, const struct stat& identity);

// Closes made's directory and makes made the default one, of no new file.
void forget_new_file(NewFile& made);

}  // namespace fmtio::internal
