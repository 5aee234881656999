#!/usr/bin/python3
"""A file system in user space over a directory, as network and user-space file systems are:

    passthrough.py BACK MOUNT [--no-links] [--failing-close NAME] [--failing-read NAME OFFSET]

It mounts BACK at MOUNT and stays in the foreground until it is unmounted or killed. Like many
such file systems it makes no unnamed files (O_TMPFILE) and no rename that refuses to replace
(renameat2 flags); hard links work unless --no-links is given. With --failing-close, closing a
file named NAME fails with EIO, as a file server that loses a file's state can make it fail.
With --failing-read, a read of a file named NAME that would return a byte at or past OFFSET fails
with EIO, as a bad sector or a lost server does; the bytes before OFFSET read as they are. The
kernel reads through its page cache, so a program's read returns the whole pages before the
failing one and only its next read fails.
Changes made in BACK directly are seen through MOUNT at once, with BACK's inode numbers. A name
removed while its file is open stays as ".fuse_hidden..." until the close, as on such systems.
Needs Debian's python3-fusepy.
"""

import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class Passthrough(Operations):
    def __init__(self, back, links, failing_close, failing_read):
        self.back, self.links, self.failing_close = back, links, failing_close
        self.failing_read = failing_read  # (NAME, OFFSET) or None

    def _path(self, path):
        return self.back + path

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                "st_uid", "st_ino")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def read(self, path, size, offset, fh):
        data = os.pread(fh, size, offset)
        if self.failing_read:
            name, start = self.failing_read
            if os.path.basename(path) == name and offset + len(data) > start:
                raise FuseOSError(errno.EIO)
        return data

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        if path and os.path.basename(path) == self.failing_close:
            raise FuseOSError(errno.EIO)
        return 0

    def release(self, path, fh):
        os.close(fh)

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def link(self, target, source):
        if not self.links:
            raise FuseOSError(errno.EPERM)
        os.link(self._path(source), self._path(target))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}


def option_values(options, name, count):
    """The count arguments after the option name, or None when it is not given."""
    if name not in options:
        return None
    at = options.index(name) + 1
    return options[at:at + count]


back, mount = os.path.abspath(sys.argv[1]), sys.argv[2]
options = sys.argv[3:]
failing_close = option_values(options, "--failing-close", 1)
failing_read = option_values(options, "--failing-read", 2)
FUSE(Passthrough(back, "--no-links" not in options, failing_close and failing_close[0],
                 failing_read and (failing_read[0], int(failing_read[1]))),
     mount, foreground=True, nothreads=True, big_writes=True, default_permissions=True,
     use_ino=True, entry_timeout=0, attr_timeout=0, negative_timeout=0)
