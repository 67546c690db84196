// The stub's own texts of the main dialog's controls. Included by the
// resource script and by sfxpack, which shows which texts a package left at
// these defaults.
#pragma once

#define TEXT_DIALOG_CAPTION "Brennor Installer"
#define TEXT_DESCRIPTION "This is text displayed in the main self extractor dialog."
#define TEXT_FOLDER_LABEL "&Unzip To Directory:"
#define TEXT_OVERWRITE_LABEL "&Overwrite Files Without Prompting"
#define TEXT_EXTRACT_LABEL "&Extract"
#define TEXT_CANCEL_LABEL "Cancel"
#define TEXT_ABOUT_LABEL "&About"
#define TEXT_LINK "https://example.invalid/sfx"
