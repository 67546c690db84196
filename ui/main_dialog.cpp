#include "ui/main_dialog.h"

#include "base/memory.h"
#include "base/messages.h"
#include "base/shared_values.h"
#include "base/status.h"
#include "base/text.h"
#include "resources/texts.h"
#include "resources/resource_ids.h"
#include "ui/ctl3d.h"
#include "ui/extract_view.h"
#include "ui/progress_controls.h"
#include "workflow/command_line.h"
#include "workflow/config_block.h"
#include "workflow/extract_sequence.h"

namespace sfx {

char DestinationFolder[PATH_BYTES];

// The controls' texts and states go through SendDlgItemMessageW, as
// SetDlgItemTextW, GetDlgItemTextW, CheckDlgButton and IsDlgButtonChecked
// send them, and the windows' texts through SendMessageW, as
// GetWindowTextW, GetWindowTextLengthW and SetWindowTextW send them for a
// window of this process: two imports for ten (about 25 bytes of import
// tables each).

// Sets a control's text (WM_SETTEXT, as SetDlgItemTextW sends it).
static void SetItemWideText(HWND dialog, int item, const WCHAR *text) {
  SendDlgItemMessageW(dialog, item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// Sets a control's text from UTF-8.
static void SetItemText(HWND dialog, int item, const char *text) {
  WCHAR *wide = NewWideText(text);
  if (wide) SetItemWideText(dialog, item, wide);
  MemFree(wide);
}

// The system's temporary folder in the folder box. Kept out of
// InitialiseDialog: its buffer there would put the other locals beyond the
// short displacements.
OUT_OF_LINE static void ShowTempFolder(HWND dialog) {
  WCHAR temp[MAX_PATH + 1];
  DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
  if (tempLength > 0 && tempLength <= MAX_PATH) SetItemWideText(dialog, IDC_FOLDER, temp);
}

static void InitialiseDialog(HWND dialog) {
  MainDialog = dialog;

  int length = (int)SendMessageW(dialog, WM_GETTEXTLENGTH, 0, 0);
  WCHAR *wide = static_cast<WCHAR *>(MemAlloc(((DWORD)length + 1) * sizeof(WCHAR)));
  if (wide) {
    wide[0] = 0;
    SendMessageW(dialog, WM_GETTEXT, (WPARAM)(length + 1), reinterpret_cast<LPARAM>(wide));
    char *title = NewUtf8Text(wide);
    if (title) MessageTitle = title;
    MemFree(wide);
  }

  InstallProgressControl(dialog);
  // The package's icon (group icon 1, when sfxpack gave it one) in the title
  // bar and on the taskbar; without one the message sets none.
  SendMessageW(dialog, WM_SETICON, ICON_BIG, (LPARAM)LoadIconA(ProgramInstance, MAKEINTRESOURCEA(1)));
  if (ConfigFlag(CFG_OVERWRITE) || OverwriteSwitch) SendDlgItemMessageW(dialog, IDC_OVERWRITE, BM_SETCHECK, BST_CHECKED, 0);

  // A package without an About text has no About button, and one without an
  // address no link; the dialog loses the link's strip at its bottom.
  char *about = LoadMessageText(IDS_ABOUT);
  if (about && !about[0]) ShowWindow(GetDlgItem(dialog, IDC_ABOUT), SW_HIDE);
  MemFree(about);
  HWND link = GetDlgItem(dialog, IDC_LINK);
  if (!SendMessageW(link, WM_GETTEXTLENGTH, 0, 0)) {
    ShowWindow(link, SW_HIDE);
    RECT box, strip;
    GetWindowRect(dialog, &box);
    GetWindowRect(link, &strip);
    int cut = strip.bottom - strip.top;
    SetWindowPos(dialog, nullptr, box.left, box.top + cut / 2, box.right - box.left, box.bottom - box.top - cut,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }

  int mode = FolderSwitch ? -1 : ConfigFolderMode();
  if (FolderSwitch) SetItemText(dialog, IDC_FOLDER, DestinationFolder);
  switch (mode) {
    case FOLDER_TEMP:
      ShowTempFolder(dialog);
      break;
    case FOLDER_PROGRAM:
      if (ProgramFolder) SetItemText(dialog, IDC_FOLDER, ProgramFolder);
      break;
    case FOLDER_FIXED:
      // Shown as it will be used, its variables expanded; as written when
      // they cannot be (the Extract command then reports why). The buffer
      // is filled again before any use.
      SetItemText(dialog, IDC_FOLDER,
                  ExpandFixedFolder(DestinationFolder) ? ConfigString(CONFIG_DEFAULT_FOLDER) : DestinationFolder);
      break;
    case FOLDER_UNIQUE_TEMP:
      // Made only when the package decides the folder: a word for it then;
      // with the folder box open the user must type one.
      if (!ConfigFlag(CFG_ASK_FOLDER)) {
        char *word = LoadMessageText(IDS_NEW_TEMP_FOLDER);
        if (word) SetItemText(dialog, IDC_FOLDER, word);
        MemFree(word);
      }
      break;
    default:
      break;  // unknown modes leave the box empty
  }
  if (!ConfigFlag(CFG_ASK_FOLDER)) {
    // The package decides: nothing typed or ticked here could be used.
    SendDlgItemMessageW(dialog, IDC_FOLDER, EM_SETREADONLY, TRUE, 0);
    EnableWindow(GetDlgItem(dialog, IDC_OVERWRITE), FALSE);
  }

  InstallLinkControl(dialog);
  ShowMessageId(IDS_NOTICE, MB_OK, FALSE);
  // Posted only after the notice box has closed: that box's own message loop
  // would otherwise run the greeting (and an automatic Extract) on top of it.
  PostMessageW(dialog, WM_APP_GREET, 0, 0);
}

static INT_PTR CALLBACK LicenceProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const WCHAR *title = WideText(MessageTitle);
    if (title) SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title));
    HWND text = GetDlgItem(box, IDC_LICENCE_TEXT);
    SendMessageW(text, WM_SETTEXT, 0, lParam);
    // Read from its start, nothing selected.
    SetFocus(text);
    SendMessageW(text, EM_SETSEL, 0, 0);
    return FALSE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(box, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// The package's licence (UTF-8 with a NUL at its end), when it has one, in
// its scrolling box: TRUE when accepted or absent. A licence resource without
// its NUL is a damaged package: reported, and not accepted.
static BOOL LicenceAccepted(HWND dialog) {
  const BYTE *data;
  DWORD size;
  if (!FindPackageResource(LICENCE_RESOURCE_NAME, &data, &size)) return TRUE;
  const char *text = reinterpret_cast<const char *>(data);
  if (!text || size == 0 || text[size - 1] != 0) {
    ReportStatus(SFX_E_BAD_DATA);
    ExitCode = EXIT_FAILED;
    return FALSE;
  }
  WCHAR *wide = NewWideText(text);
  INT_PTR answer = wide ? DialogBoxParamW(ProgramInstance, MAKEINTRESOURCEW(IDD_LICENCE), dialog, LicenceProc,
                                          reinterpret_cast<LPARAM>(wide))
                        : IDCANCEL;
  MemFree(wide);
  return answer == IDOK;
}

// After the notice: the greeting, the licence and the question (each when
// the package has one), then the automatic Extract. A declined licence or a
// No ends the run before anything is written.
static void Greet(HWND dialog) {
  ShowMessageId(IDS_GREETING, MB_OK, FALSE);
  // /P asks nothing: the licence and the question count as accepted, as
  // under /S, and the Extract starts at once.
  char *question = PassiveRun ? nullptr : LoadMessageText(IDS_QUESTION);
  BOOL declined = (!PassiveRun && !LicenceAccepted(dialog)) ||
                  (question && question[0] && ShowMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES);
  MemFree(question);
  if (declined) {
    if (ExitCode == EXIT_DONE) ExitCode = EXIT_CANCELLED;
    EndDialog(dialog, IDCANCEL);
    return;
  }
  if (ConfigFlag(CFG_AUTO_START) || PassiveRun) PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
}

// TRUE when `folder` names a drive (X:\...) whose root does not exist.
static BOOL IsInvalidDrive(const char *folder) {
  if (folder[0] == '\\' || folder[0] == 0 || folder[1] != ':' || folder[2] != '\\') return FALSE;
  char root[4] = {folder[0], ':', '\\', 0};
  return GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR;
}

static void WarnAboutFolder(HWND dialog, UINT id) {
  ShowMessageId(id, MB_ICONWARNING, TRUE);
  HWND box = GetDlgItem(dialog, IDC_FOLDER);
  SetFocus(box);
  SendMessageW(box, EM_SETSEL, 0, -1);
}

// Set once the Extract sequence runs; it ends the dialog, so it is never
// cleared. Meanwhile Cancel stops the walk and the other buttons do nothing.
static BOOL Extracting;

OUT_OF_LINE static void ExtractCommand(HWND dialog) {
  if (!ConfigFlag(CFG_ASK_FOLDER) || PassiveRun) {
    Extracting = TRUE;
    // The folder given by /D= wins over the folder mode; /P asks for none.
    RunExtractSequence(dialog, DestinationFolder, FolderSwitch, ConfigFlag(CFG_OVERWRITE) != 0, &StubExtractView);
    return;
  }
  // A longer text than the long form takes is cut, and then refused by the
  // walk as too long.
  static WCHAR typed[PATH_LIMIT + 1];
  typed[0] = 0;
  SendDlgItemMessageW(dialog, IDC_FOLDER, WM_GETTEXT, PATH_LIMIT + 1, reinterpret_cast<LPARAM>(typed));
  Utf8FromWide(typed, DestinationFolder, PATH_BYTES);
  if (!DestinationFolder[0]) {
    WarnAboutFolder(dialog, IDS_NO_FOLDER);
    return;
  }
  if (IsInvalidDrive(DestinationFolder)) {
    WarnAboutFolder(dialog, IDS_BAD_DRIVE);
    return;
  }
  BOOL overwrite = SendDlgItemMessageW(dialog, IDC_OVERWRITE, BM_GETCHECK, 0, 0) == BST_CHECKED;
  Extracting = TRUE;
  RunExtractSequence(dialog, DestinationFolder, TRUE, overwrite, &StubExtractView);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitialiseDialog(dialog);
      return TRUE;
    case WM_APP_GREET:
      Greet(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          if (!Extracting) ExtractCommand(dialog);
          return TRUE;
        case IDCANCEL:
          if (Extracting) {
            CancelRequested = TRUE;
            return TRUE;
          }
          ExitCode = EXIT_CANCELLED;
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_ABOUT:
          if (!Extracting) ShowMessageId(IDS_ABOUT, MB_OK, TRUE);
          return TRUE;
        case IDC_LINK:
          if (HIWORD(wParam) == STN_CLICKED && ShellExecuteFn) LinkClicked((HWND)lParam);
          return FALSE;
        default:
          return FALSE;
      }
    case WM_CTLCOLORSTATIC:
      if (ShellExecuteFn && (HWND)lParam == GetDlgItem(dialog, IDC_LINK))
        return (INT_PTR)LinkCtlColor((HDC)wParam, (HWND)lParam);
      return FALSE;
    case WM_SYSCOLORCHANGE:
      Ctl3dColorChanged();
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace sfx
