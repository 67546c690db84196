// The post-extraction command: started in the destination folder, waited for
// with the dialog kept painted but closed to input, then the wait for a named
// file to be released. Windows-only (processes and the message pump).
#pragma once

#include "platform/win32.h"

// Makes `folder` the current directory (failure: returns 0, nothing started),
// starts `command` there, waits for it to end and then for `waitFile` (may be
// empty; relative to `folder`) to be released. 0 on success; the start error
// as HRESULT_FROM_WIN32; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when
// the wait file's path would not fit MAX_PATH (checked before anything starts).
// A failed wait for the process ends the program with IDS_INSTALL_FAILED.
// The command's own exit code goes into ExitCode.
//
// When the command's first token (quoted or not) names a file that exists in
// `folder`, that file is started by its full path, so that a program of the
// same name beside the package or on the search path is never taken instead.
HRESULT RunPostExtractCommand(const char *command, const char *waitFile, const char *folder);

// `out` (MAX_PATH characters) = folder, a backslash unless it already ends in
// one, then name. HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) when the
// result would not fit; `out` then holds an empty text.
HRESULT JoinPath(char *out, const char *folder, const char *name);

// TRUE when the file does not exist (or is a folder), or can be opened for
// reading and writing while letting others read and write; FALSE while
// another process holds it. Works for every path up to MAX_PATH.
BOOL IsFileReleased(const char *path);

// Dispatches every message waiting in the thread's queue, then returns.
void PumpPendingMessages();

// The command line that will be started: `command` with its first token
// replaced by the quoted full path of the file it names in `folder`, when
// such a file exists (also with ".exe" added to a token without extension).
// Returns a new block from MemAlloc (caller frees) or null when out of memory.
char *ResolveCommandLine(const char *command, const char *folder);
