#!/usr/bin/env bash
# A file system that is full at the moment the output takes its name:
#
#   full_at_link.sh WORK PROGRAM INPUT
#
# Mounts, in the mount namespace it runs in (unshare -m), an ext2 file system on a loop device
# whose free blocks hold exactly the output of a conversion of INPUT, and in it a directory whose
# one block has no room for one more name, so that the data fit and the name does not. Runs
# PROGRAM INPUT on WORK/mnt/d/out.fits, prints "left:" and the names the run left in that
# directory, unmounts, and exits with the program's status; 99 when no such file system can be
# mounted here (not root, no loop device).
set -u
work=$1 program=$2 input=$3
truncate -s 4M "$work/fs.img" && mkfs.ext2 -q -F -b 1024 -m 0 -O ^dir_index "$work/fs.img" || exit 99
mkdir -p "$work/mnt" && mount -o loop "$work/fs.img" "$work/mnt" 2>/dev/null || exit 99
output_bytes=$(( ($(stat -c %s "$input") - 2880) / 2 + 2880 ))
/usr/bin/python3 - "$work/mnt" "$output_bytes" <<'PY' || exit 98
import os, sys
root, size = sys.argv[1], int(sys.argv[2])
d = os.path.join(root, "d")
os.mkdir(d)
# "." and ".." take 24 bytes of the directory's block; four names fill the other 1000 exactly.
for i, length in enumerate((240, 240, 244, 244)):
    open(os.path.join(d, str(i) * length), "w").close()
assert os.stat(d).st_size == 1024
# A file as large as the output holds its blocks while the rest of the space is filled.
with open(os.path.join(root, "probe"), "wb") as f:
    f.write(bytes(size))
with open(os.path.join(root, "fill"), "wb", buffering=0) as f:
    for chunk in (65536, 1024):
        try:
            while True:
                f.write(bytes(chunk))
        except OSError:
            pass
os.remove(os.path.join(root, "probe"))
PY
"$program" "$input" "$work/mnt/d/out.fits"
status=$?
echo "left:$(ls -A "$work/mnt/d" | grep -v '^[0-9]*$' | tr '\n' ' ')"
umount "$work/mnt"
exit $status
