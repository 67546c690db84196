// The archive walk: every entry of the appended archive written below a
// destination folder, folders created, replacements confirmed, CRC-32
// verified, file times set, files counted.
#pragma once

#include "platform/win32.h"

namespace sfx {

// What to do with an entry whose file exists (and overwrite is off).
enum ReplaceChoice {
  REPLACE_FILE,  // write the entry over it
  KEEP_FILE,     // skip the entry; the file stays as it is
  CANCEL_WALK,   // end the walk with SFX_E_CANCELLED
};

// How the walk shows what it does and asks what it must: chosen by its
// caller, so that the walk itself knows no window. The stub's hooks paint the
// progress bar and show message boxes (ui/extract_view.h); sfxpack's verify
// records the messages. Every hook gets `context`; none may be null.
struct WalkHooks {
  void *context;
  // The pre-scan passed; `bytesTotal` is the sum of every entry's
  // uncompressed size, skipped entries included (wrapping at 32 bits).
  void (*walkBegins)(void *context, DWORD bytesTotal);
  // An entry is reached, before anything is written or skipped for it:
  // `name` is its file part, or its whole path ending in a backslash for a
  // folder entry ("docs\"), with backslashes; valid until the next hook.
  void (*entryBegins)(void *context, const char *name);
  // `count` more bytes of the current entry go out: called for every flush
  // of the decoder's window, just before the bytes are written (the progress
  // shows them as they go out). A failure it returns ends the walk with that
  // status, the entry's file as far as written; SFX_E_CANCELLED deletes the
  // entry's file.
  HRESULT (*progress)(void *context, DWORD count);
  // The entry `name` (as stored) would replace an existing file.
  ReplaceChoice (*confirmReplace)(void *context, const char *name);
  // The entry `name` (as stored) decoded to CRC-32 `found`, not the
  // `expected` of its header; the walk then ends with SFX_E_CRC_MISMATCH.
  void (*crcMismatch)(void *context, const char *name, DWORD found, DWORD expected);
};

// Extracts the archive into `folder` (UTF-8, with or without a trailing
// backslash); on every return no entry file is left open. `filesWritten` counts the files written and verified so far
// (skipped, declined and folder entries are not counted), on every return.
//
// Before anything is created, even the folder, the pre-scan (ScanArchive)
// holds every local header to the central directory and checks every entry:
// local entries that the directory does not list one for one (count, order,
// name, method, CRC-32, sizes, offset), an archive cut short, an encrypted
// entry, a data descriptor that differs from the directory, a name that
// would leave the folder or not fit the long form (PATH_LIMIT), or a header
// that does not lie beyond the one before it, ends the run with
// SFX_E_BAD_DATA. The archive is found from its end (the directory names its
// first local header), so the program before it may be any size. The walk
// then writes exactly the entries
// the directory lists; an entry whose data decodes to more or fewer bytes
// than its declared size fails with SFX_E_BAD_DATA, and no byte beyond that
// size reaches its file. Existing files are replaced when `overwrite` is
// set; otherwise the confirmReplace hook decides.
//
// Returns 0; SFX_E_CRC_MISMATCH after the crcMismatch hook; SFX_E_BAD_DATA;
// the decoder's status; the status of a failing progress hook;
// SFX_E_CANCELLED when confirmReplace chose CANCEL_WALK; or an OS error. A
// folder too long for the long form, or not UTF-8, gives
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE). Names reach the hooks as
// UTF-8; paths reach the system through WidePath, in the `\\?\` form once
// they are MAX_PATH units long.
HRESULT ExtractArchive(const char *folder, BOOL overwrite, const WalkHooks *hooks, DWORD *filesWritten);

// The path the walk works on (UTF-8, PATH_BYTES): from the entryBegins hook
// on, the current entry's full path; after a failure of the system, the
// path it concerned (the folder, with its backslash, when no entry was
// reached).
extern char EntryPath[];

// Creates every folder along `path` that a backslash ends; a last component
// with no backslash behind it is not created. A network path (\\server\share\)
// begins behind the share, a drive path (C:\) behind the backslash, a path
// with a leading backslash behind it. Folders that exist are fine. `path` is
// the same on return as on entry. UTF-8; created through CreateDirectoryW.
// `known`: 0, or the length of a start of `path` that ends with a backslash
// and whose folders exist; those are not asked for again.
HRESULT CreateFolderPath(char *path, DWORD known);

}  // namespace sfx
