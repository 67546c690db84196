// Test doubles behind the user-interface calls of the portable layer, and the
// few knobs that tests turn (allocation failure, string table, resources).
// Tests read what was shown and script the answers, e.g. "the second box was
// 'a.txt exists. Replace?' with MB_YESNOCANCEL|MB_ICONWARNING, answered No".
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "portable_win32.h"

namespace portable {

struct ShownBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  int answer;
};

struct UiCall {
  enum Kind { kRedraw, kShow, kUpdate } kind;
  HWND window;
  UINT value;  // RedrawWindow flags, or ShowWindow command
};

// A ReadFile or WriteFile call, recorded while Doubles::recordFileIo is set.
struct FileIo {
  char kind;          // 'R' read, 'W' write
  DWORD requested;    // bytes asked to read, or given to write
  DWORD done;         // bytes delivered or written (0 when the call failed)
  size_t afterCalls;  // calls.size() at the time: places it among the repaints
  BOOL ok;
};

struct Doubles {
  std::vector<ShownBox> boxes;
  std::deque<int> answers;  // answers for the next boxes; IDOK/IDYES when empty
  std::vector<UiCall> calls;
  std::map<UINT, std::string> strings;  // string table; starts as the built-in one
  std::vector<unsigned char> config;    // the configuration record resource; empty = missing
  long heapFailAfter = -1;              // >= 0: that many more HeapAlloc calls succeed, then all fail
  long heapAllocs = 0;                  // HeapAlloc calls that succeeded
  long heapLive = 0;                    // blocks allocated and not yet freed
  UINT codePage = 1252;                 // the ANSI code page: MultiByteToWideChar(CP_ACP), the
                                        // character steps of CharNextA/CharPrevA and of paths
  bool recordFileIo = false;            // record every ReadFile/WriteFile in fileIo
  bool sparseZeroWrites = false;        // a WriteFile of only zeros leaves a hole (tests that
                                        // write gigabytes of zeros: no disk time for them)
  std::vector<FileIo> fileIo;
  std::vector<std::string> folderRequests;  // every CreateDirectoryW's path, in order
  std::deque<MSG> queue;       // messages PeekMessageW hands out, first first
  DWORD tickCount = 0;         // GetTickCount
  DWORD tickStep = 0;          // added to tickCount after every GetTickCount: a clock
                               // that moves as it is read
  DWORD processId = 0;         // GetCurrentProcessId
  DWORD counter = 0;           // QueryPerformanceCounter's low part
  DWORD sleptMs = 0;           // the sum of every Sleep asked for
  // Called on every Sleep (after it is counted), e.g. to release what a
  // retry waits for; Reset() clears it.
  std::function<void(DWORD ms)> onSleep;
  // Called on every RedrawWindow (after it is recorded), e.g. to see what the
  // window would paint at that moment; Reset() clears it.
  std::function<void(HWND window, UINT flags)> onRedraw;

  int redraws() const;  // RedrawWindow calls recorded
};

// The doubles' state; Reset() restores the built-in string table and default
// configuration record and clears every record.
Doubles &State();
void Reset();

}  // namespace portable
