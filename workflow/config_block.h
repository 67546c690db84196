// The configuration record, read in place (its layout, flags and folder modes:
// resources/config_record.h).
//
// A record that is missing or malformed is never read: LoadConfigBlock checks
// the record against its resource size and leaves ConfigBlock null when
// anything is wrong. Every accessor treats a null ConfigBlock as a record with
// no flags set, a folder mode that names no folder, and empty strings, so a
// package with a broken record cannot read outside its resources; the Extract
// command then fails with SFX_E_BAD_DATA (see ResolveConfiguredFolder).
#pragma once

#include "platform/win32.h"
#include "resources/config_record.h"

namespace sfx {

// The record, or null when it is missing or malformed. Set once at start-up.
extern const BYTE *ConfigBlock;

// Locates the record in ProgramInstance's resources and checks it: present,
// at least CONFIG_HEAD_SIZE bytes, every string offset at 46 or above and
// below the record's size, and a NUL byte before the record's end for every
// string. Returns 0 and sets ConfigBlock; otherwise returns SFX_E_BAD_DATA and
// leaves ConfigBlock null.
HRESULT LoadConfigBlock();

// The package's resource `name` of type CONFIG_RESOURCE_TYPE in
// ProgramInstance: FALSE when there is none; else TRUE, with its bytes in
// *data (null when they cannot be loaded) and their count in *size.
BOOL FindPackageResource(WORD name, const BYTE **data, DWORD *size);

// Flags read as signed 16 bits, ANDed with one mask: nonzero when set.
// Always 0 without a record.
LONG ConfigFlag(LONG mask);

// FolderMode read as signed 16 bits; -1 (no folder) without a record.
LONG ConfigFolderMode();

// String `index` (0 DefaultFolder, 1 RunCommand, 2 WaitFile): a read-only,
// NUL-terminated text inside the record; "" without a record or for an index
// outside 0 to 2.
const char *ConfigString(UINT index);

// The package's command line for silent and passive runs (resource
// SILENT_COMMAND_RESOURCE_NAME): a read-only UTF-8 text; "" when the package
// has none, or one without its NUL or not UTF-8.
const char *SilentCommand();

// The destination chosen by the record when CFG_ASK_FOLDER is clear, written
// into `folder` (a buffer of MAX_PATH bytes):
//   FOLDER_TEMP        the system's temporary path;
//   FOLDER_PROGRAM     a copy of ProgramFolder;
//   FOLDER_UNIQUE_TEMP a new folder from CreateUniqueTempFolder, and
//                      *uniqueCreated set to TRUE (FALSE in every other case);
//   FOLDER_FIXED       DefaultFolder, expanded (ExpandFixedFolder).
// Any other mode (or no record) names no folder: SFX_E_BAD_DATA, nothing
// created. A folder that does not fit the buffer gives
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE); a failing GetTempPathA or
// CreateUniqueTempFolder gives its status.
HRESULT ResolveConfiguredFolder(char *folder, BOOL *uniqueCreated);

// The whole archive checked against the archive check resource
// (ARCHIVE_CHECK_RESOURCE_NAME) through CheckArchiveBytes: 0 when it holds,
// or when the package has no such resource (made without it, or by cat);
// SFX_E_BAD_DATA for a mismatch or a resource cut short; a read's OS error.
HRESULT CheckWholeArchive();

// DefaultFolder with its environment variables (%ProgramFiles%, ...)
// expanded by ExpandEnvironmentStringsW, into `folder` (PATH_BYTES). A
// folder that named a variable and is not absolute once expanded (the
// variable is not set on this machine) gives
// HRESULT_FROM_WIN32(ERROR_ENVVAR_NOT_FOUND); one too long,
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
HRESULT ExpandFixedFolder(char *folder);

}  // namespace sfx
