// Resource numbers of the Windows build: dialog templates, menu, strings,
// artwork and control IDs. Shared by the resource script and the code.
// Plain #defines, since the resource compiler understands nothing else;
// ResourceNumbers.cpp checks the window logic's own names for the same
// numbers against them.
#pragma once

// Dialog templates
#define IDD_ABOUTBOX 100
#define IDD_VELBROOKVEVAROORSANUSBDEZA_DIALOG 102
#define IDD_CONNECTION_CHECK 150
#define IDD_UPDATE_HISTORY 151

// String table
#define IDS_ABOUTBOX 101

// Icon
#define IDR_MAINFRAME 128

// Bitmaps: the window background, then the box and button faces
#define IDB_BACKGROUND 130
#define IDB_ESC_GREY 131
#define IDB_ESC_YELLOW 132
#define IDB_ESC_SAVE 133
#define IDB_ESC_SAVE_HOVER 134
#define IDB_SELECT 135
#define IDB_SELECT_HOVER 136
#define IDB_MODEL_GREY 137
#define IDB_MODEL_YELLOW 138
#define IDB_CARD_GREY 139
#define IDB_CARD_YELLOW 140
#define IDB_CARD_SAVE 141
#define IDB_CARD_SAVE_HOVER 142

// Menu bar of the main window
#define IDR_MAINMENU 144

// Controls
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDC_VERSION_LABEL 1000
#define IDC_CARD_STATUS 1001
#define IDC_ESC_MODEL_NAME 1002
#define IDC_ESC_STATUS 1003
#define IDC_CARD_BOX 1004
#define IDC_ESC_MODEL_BOX 1005
#define IDC_ESC_BOX 1006
#define IDC_DB_VERSION 1007
#define IDC_CARD_FIRMWARE 1008
#define IDC_ESC_MODEL 1009
#define IDC_ESC_FIRMWARE 1010
#define IDC_CARD_SAVE 1011
#define IDC_ESC_SELECT 1012
#define IDC_ESC_SAVE 1013
#define IDC_STATUS_TEXT 1014
// The connection check and the update history
#define IDC_CHECK_STATUS 1100
#define IDC_CHECK_REPORT 1101
#define IDC_CHECK_COPY 1102
#define IDC_CHECK_AGAIN 1103
#define IDC_HISTORY_EMPTY 1110
#define IDC_HISTORY_LIST 1111

// Menu commands
#define ID_FILE_EXIT 32771
#define ID_DEVICE_ESC 32772
#define ID_DEVICE_PROGRAMCARD 32773
#define ID_DEVICE_FIXMODE 32774
#define ID_HELP_ABOUT 32775
#define ID_HELP_CONNECTIONCHECK 32776
#define ID_HELP_UPDATEHISTORY 32777
#define ID_HELP_BUGREPORT 32778

// System menu item that opens the About box (its low four bits are the
// system's own and are masked off when it arrives)
#define IDM_ABOUTBOX 0x0010

// Manifest
#ifndef CREATEPROCESS_MANIFEST_RESOURCE_ID
#define CREATEPROCESS_MANIFEST_RESOURCE_ID 1
#endif
#ifndef RT_MANIFEST
#define RT_MANIFEST 24
#endif
