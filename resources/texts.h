// Every text of the stub that a user sees, one row each: the captions and
// labels of the main dialog and the messages of the string table. The
// resource script, the stub, the portable layer and sfxpack all take them
// from here, so a new text is one row plus the code that shows it.
//
// X(kind, name, key, id, stub text, package text, inserts, what)
//   kind          CAPTION: dialog 1's caption; CONTROL: the text of one of
//                 its controls; MESSAGE: a string of the string table
//   name          MESSAGE: the string's IDS_<name>; the others: sfxpack's
//                 k<name> (their order is the resource script's and sfxpack's)
//   key           the sfxpack option and package-file key; "" for a message
//                 set by number only (--message ID=TEXT, [messages])
//   id            the dialog, the control (controls without an id of their
//                 own, IDC_STATIC, are matched in template order), or the
//                 string's number
//   stub text     what the stub itself carries
//   package text  what sfxpack writes when the package does not set it:
//                 STUB_TEXT, EMPTY, PACKAGE_NAME (the package's file name
//                 without ".exe") or TEXT_OF(text)
//   inserts       SHOWN_AS_WRITTEN (not formatted: a "%" is a "%"), or
//                 FORMATTED(n, "what %1 to %n are"): the stub formats it
//                 with n texts (FormatMessage: %% for a percent sign)
//   what          what the text fills, as sfxpack names it
// The resource script includes this header: all of it but the stub's ids at
// its end is plain preprocessor text.
#pragma once

#include "resources/resource_ids.h"
#include "resources/switches_text.h"

// clang-format off
#define SFX_TEXTS(X) \
  X(CAPTION, Caption, "caption", IDD_MAIN, "Brennor Installer", PACKAGE_NAME, SHOWN_AS_WRITTEN, \
    "the caption") \
  X(CONTROL, Description, "description", IDC_STATIC, \
    "This is text displayed in the main self extractor dialog.", EMPTY, SHOWN_AS_WRITTEN, "the description") \
  X(CONTROL, FolderLabel, "folder-label", IDC_STATIC, "&Unzip To Directory:", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the folder label") \
  X(CONTROL, OverwriteLabel, "overwrite-label", IDC_OVERWRITE, "&Overwrite Files Without Prompting", STUB_TEXT, \
    SHOWN_AS_WRITTEN, "the check box's text") \
  X(CONTROL, ExtractLabel, "extract-label", IDOK, "&Extract", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the Extract button's text") \
  X(CONTROL, CancelLabel, "cancel-label", IDCANCEL, "Cancel", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the Cancel button's text") \
  X(CONTROL, AboutLabel, "about-label", IDC_ABOUT, "&About", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the About button's text") \
  X(CONTROL, Link, "link", IDC_LINK, "https://example.invalid/sfx", EMPTY, SHOWN_AS_WRITTEN, "the link") \
  X(MESSAGE, ABOUT, "about", 0, "This is text to help the user.", EMPTY, SHOWN_AS_WRITTEN, \
    "the About box") \
  X(MESSAGE, GREETING, "greeting", 1, \
    "This is text that greets the user when the self extractor starts up.", EMPTY, SHOWN_AS_WRITTEN, \
    "the greeting, a box when the package starts") \
  X(MESSAGE, NOTICE, "notice", 2, "", EMPTY, SHOWN_AS_WRITTEN, \
    "the notice, a box before the dialog opens") \
  X(MESSAGE, CRC_MISMATCH, "", 3, "Couldn't verify %1. CRC is %2 (should be %3).", STUB_TEXT, \
    FORMATTED(3, "%1 the entry's name, %2 the CRC found, %3 the CRC expected (8 hexadecimal digits each)"), \
    "the warning when an entry's CRC-32 differs") \
  X(MESSAGE, BAD_DATA, "", 4, "Internal error. Bad download?", STUB_TEXT, FORMATTED(0, ""), \
    "the error for a damaged archive") \
  X(MESSAGE, INSTALL_FAILED, "", 6, "Install Failed. Bad download?", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the warning when waiting for the command fails") \
  X(MESSAGE, UNZIPPING, "", 7, "Unzipping %1", STUB_TEXT, FORMATTED(1, "%1 the name of the file being written"), \
    "the progress bar's text") \
  X(MESSAGE, REPLACE, "", 8, "%1 exists. Replace?", STUB_TEXT, \
    FORMATTED(1, "%1 the entry's name as the archive stores it"), "the replace prompt") \
  X(MESSAGE, BAD_DRIVE, "", 9, "The drive is invalid", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the warning for a folder on a drive that does not exist") \
  X(MESSAGE, NO_FOLDER, "", 10, "No folder specified", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the warning for an empty folder box") \
  X(MESSAGE, DONE, "", 11, "%1 file(s) unzipped successfully.", STUB_TEXT, \
    FORMATTED(1, "%1 the number of files written"), "the summary after unpacking") \
  /* Empty in the stub, which keeps it half a kilobyte smaller: sfxpack */ \
  /* writes the list into every package. */ \
  X(MESSAGE, SWITCHES, "", 12, "", TEXT_OF(SWITCHES_TEXT), SHOWN_AS_WRITTEN, "the list that the /? switch shows") \
  X(MESSAGE, QUESTION, "question", 13, "", EMPTY, SHOWN_AS_WRITTEN, \
    "the question asked before anything is written (Yes/No; No ends the run)") \
  X(MESSAGE, NEW_TEMP_FOLDER, "", 14, "(a new temporary folder)", STUB_TEXT, SHOWN_AS_WRITTEN, \
    "the folder box's text when the package makes a unique temporary folder") \
  X(MESSAGE, TEMP_NOT_REMOVED, "", 15, "The temporary folder %1 could not be removed.", STUB_TEXT, \
    FORMATTED(1, "%1 the folder's path"), "the error when the temporary folder stays")
// clang-format on

// SFX_IF_MESSAGE(kind)(tokens) keeps the tokens for a string-table row,
// SFX_IF_DIALOG(kind)(tokens) for a row of dialog 1; the other kinds drop them.
#define SFX_IF_MESSAGE(kind) SFX_IF_MESSAGE_##kind
#define SFX_IF_MESSAGE_MESSAGE(...) __VA_ARGS__
#define SFX_IF_MESSAGE_CAPTION(...)
#define SFX_IF_MESSAGE_CONTROL(...)
#define SFX_IF_DIALOG(kind) SFX_IF_DIALOG_##kind
#define SFX_IF_DIALOG_MESSAGE(...)
#define SFX_IF_DIALOG_CAPTION(...) __VA_ARGS__
#define SFX_IF_DIALOG_CONTROL(...) __VA_ARGS__

#ifndef RC_INVOKED
// The string table's ids for the stub's code: IDS_ABOUT, IDS_GREETING, ...
#define SFX_MESSAGE_ID(kind, name, key, id, ...) SFX_IF_MESSAGE(kind)(IDS_##name = id, )
enum MessageId { SFX_TEXTS(SFX_MESSAGE_ID) };
#undef SFX_MESSAGE_ID
#endif
