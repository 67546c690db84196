// Identifiers of the stub's resources and of the main dialog's controls.
// Plain #defines only: the resource script includes this header as well.
#pragma once

// Dialog resource 1: the main dialog.
#define IDD_MAIN 1

// Controls of the main dialog. IDOK and IDCANCEL are the system's, named
// here too for the resource script and sfxpack, which see no Windows header.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#define IDC_ABOUT 9
#define IDC_FOLDER 1005
#define IDC_OVERWRITE 1006
#define IDC_PROGRESS 1008
#define IDC_LINK 1011

// Dialog resource 2: the licence box, its text in a scrolling read-only
// box; Accept is IDOK, Decline IDCANCEL.
#define IDD_LICENCE 2
#define IDC_LICENCE_TEXT 1100

// Cursor resource 108: the link's pointing hand, hot spot at the fingertip.
#define IDR_LINK_CURSOR 108
