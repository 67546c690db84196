/*
 * Holds the process-wide state; the message caption starts empty, not null.
 */
#include "startup/shared_values.h"

static char EmptyTitle[1];

HINSTANCE ProgramInstance;
char *ProgramFolder;
char *MessageTitle = EmptyTitle;
HWND MainDialog;
