// The post-extraction command: started in the destination folder, waited for
// with the dialog kept painted but closed to input, then the wait for a named
// file to be released. Windows-only (processes and the message pump).
#pragma once

#include "platform/win32.h"

namespace sfx {

// Makes `folder` the current directory (failure: returns 0, nothing started),
// starts `command` there, waits for it to end and then for `waitFile` (may be
// empty; relative to `folder`) to be released. 0 on success; the start error
// as HRESULT_FROM_WIN32; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when
// the wait file's path would not fit PATH_BYTES (checked before anything
// starts). Texts are UTF-8; the folder, the search and CreateProcessW take
// them as UTF-16.
// A failed wait for the process ends the program with IDS_INSTALL_FAILED.
// The command's own exit code goes into ExitCode.
//
// The command's first token (quoted or not) is resolved by
// ResolveCommandLine and started by its full path; a token found nowhere
// gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and starts nothing.
HRESULT RunPostExtractCommand(const char *command, const char *waitFile, const char *folder);

// `out` (PATH_BYTES) = folder, a backslash unless it already ends in
// one, then name. HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when the
// result would not fit; `out` then holds an empty text.
HRESULT JoinPath(char *out, const char *folder, const char *name);

// TRUE when the file does not exist (or is a folder), or can be opened for
// reading and writing while letting others read and write; FALSE only while
// opening it fails with a sharing or lock violation (another process holds
// it). Any other failure counts as released. Works for every path up to
// PATH_LIMIT.
BOOL IsFileReleased(const char *path);

// The command line that will be started: `command` with its first token
// replaced by the quoted full path of the program it names, the rest of the
// line unchanged. The token is looked for, also with ".exe" added when it
// has no extension: a bare name among the files this run wrote into
// `folder` (the destination, absolute; IsWrittenFile), then in the system
// folder, the Windows folder and the absolute folders on PATH; a relative
// path in `folder`; a rooted token as it stands. Never in the package's
// folder (ProgramFolder), the current directory (now, or when
// RunPostExtractCommand began) or the rest of the destination, where a
// planted program could wait: PATH entries are compared with them by file
// identity, so no spelling of them counts. A program found in the
// destination is held open without write sharing in HeldProgram until
// RunPostExtractCommand started it (or the next resolution). `*line`
// receives a new block from MemAlloc (caller frees); 0, E_OUTOFMEMORY, or
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the program is nowhere.
HRESULT ResolveCommandLine(const char *command, const char *folder, char **line);

// The program ResolveCommandLine found in the destination, held open; else
// null.
extern HANDLE HeldProgram;

}  // namespace sfx
