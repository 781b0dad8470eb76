// Renaming that never replaces what exists at the target, on every file
// system an operator restores to or creates on.
//
// renameat2 with RENAME_NOREPLACE does it in one step, but NFS and many FUSE
// file systems (sshfs, ntfs-3g, every file system on the FUSE 2 library)
// refuse the flag with EINVAL, ENOTSUP or ENOSYS. There the rename takes an
// equally safe form:
//   - anything but a folder gets its new name as a hard link (linkat, which
//     never replaces: EEXIST) and then loses the old one (unlinkat); if the
//     old name cannot be removed, the new one is removed again and the
//     failure is reported, so the entry keeps exactly one name;
//   - a folder, and a file on a file system that refuses hard links as well
//     (EPERM, ENOTSUP, ENOSYS), is renamed with the plain renameat after a
//     query found nothing at the target. Only an entry created at the target
//     in the instant between the query and the rename could be replaced:
//     the callers rename inside folders that only this program writes to
//     (staging, work and output folders), so no other writer is expected
//     there. A plain rename of a folder replaces at most an empty folder.
// Either form changes the same folder entries as a rename, so the callers'
// fsync of the folders afterwards makes it durable as before.
#pragma once

namespace velloran {

// Renames `from` in the folder `fromDir` to `to` in `toDir` (AT_FDCWD for
// paths relative to the working folder, or absolute paths) only when
// nothing exists at `to`. Never follows a link in either last component.
// Returns 0 or the errno of the failure: EEXIST when something is at `to`,
// in which case nothing changed.
int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// Makes every following renameat2 with RENAME_NOREPLACE of this process fail
// with `renameErrno`, and every hard link of the fallback with `linkErrno`,
// as a file system that refuses them would (0 each: the real calls again).
void RefuseNoReplaceRenameForTesting(int renameErrno, int linkErrno = 0);

}  // namespace velloran
