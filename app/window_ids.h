// Identifiers of the main window of vandrel1.exe: its window class and the child-window
// id of every control. The GUI driver of the tests finds the controls by these ids.
#ifndef VANDREL_APP_WINDOW_IDS_H
#define VANDREL_APP_WINDOW_IDS_H

#define VANDREL_MAIN_CLASS L"vandrel1_main"

// Ids start above IDOK/IDCANCEL so that dialog-style keyboard handling never mistakes a
// control for a default button.
#define ID_FRAME1 100
#define ID_FRAME2 101
#define ID_OPTMODE0 102
#define ID_OPTMODE1 103
#define ID_OPTTYPE0 104
#define ID_OPTTYPE1 105
#define ID_FRAME3 106
#define ID_DRIVE1 107
#define ID_DIR1 108
#define ID_FILE1 109
#define ID_FRAME4 110
#define ID_FILE2 111
#define ID_DIR2 112
#define ID_DRIVE2 113
#define ID_FILENAME2 114
#define ID_FILENAME1 115
#define ID_COMMAND1 116

// Resource ids.
#define IDI_VANDREL1 1

#endif
