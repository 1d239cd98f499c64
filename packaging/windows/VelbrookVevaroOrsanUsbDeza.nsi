; Windows installer of Velbrook Vevaro ORSAN USB Deza (NSIS 3, 64-bit).
;
; Built by scripts/package-windows, which stages the files and defines:
;   VERSION       release version, three numbers (CMake's project version)
;   STAGE         folder holding the programs, ProductData.db, Firmware\,
;                 LICENSE.txt and NOTICES.txt (the third-party notices)
;   FIRMWARE_NSH  the shipped firmware list: the macros DezaInstallFirmware and
;                 DezaRemoveFirmware, one line per file, written at build time
;   OUTFILE       the setup program to write
;   ICON          optional: the icon of the setup program and the uninstaller
;   SIZE_KB       the installed size, for the system's list of programs
;
; The programs find ProductData.db and Firmware\ beside themselves, so all of
; it goes into one folder. The install is per user (no administrator rights):
; %LOCALAPPDATA%\Programs\Velbrook Vevaro ORSAN USB Deza, a Start-menu
; shortcut and an entry in the user's list of programs. /S installs silently,
; /D=FOLDER (last on the command line) picks another folder.
;
; The uninstaller deletes the files it shipped by name and nothing else: a
; firmware file the user put into Firmware\ stays, and so do the folders
; while anything is left in them.

!ifndef VERSION | STAGE | FIRMWARE_NSH | OUTFILE
  !error "Build with scripts/package-windows (VERSION, STAGE, FIRMWARE_NSH and OUTFILE are defined there)"
!endif
!ifndef SIZE_KB
  !define SIZE_KB 0
!endif

Unicode true
; The programs are 64-bit; so is the installer, which then sees the real
; folders and registry rather than a 32-bit view of them.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Velbrook Vevaro ORSAN USB Deza"
!define PUBLISHER "Velbrook"
!define APP_EXE "VelbrookVevaroOrsanUsbDeza.exe"
!define CLI_EXE "deza.exe"
!define DB_FILE "ProductData.db"
; A name of its own: a folder shared with another product may hold that
; product's uninstall.exe.
!define UNINSTALLER "VelbrookVevaroOrsanUsbDeza-uninstall.exe"
; What earlier releases called it; an upgrade from one still runs it.
!define OLD_UNINSTALLER "uninstall.exe"
; Held by the window and by deza.exe while they run (link/RunningMark.h).
!define WINDOW_MUTEX "Local\VelbrookVevaroOrsanUsbDeza.Running.Window"
!define CLI_MUTEX "Local\VelbrookVevaroOrsanUsbDeza.Running.deza"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelbrookVevaroOrsanUsbDeza"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes into the folder of the install it replaces.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "${FIRMWARE_NSH}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Sets ${var} to the name of a running program of this product (the window
; first), or to "" when none runs. A mutex one cannot open for another
; user's rights is there all the same.
!macro DezaFindRunning var
  StrCpy ${var} ""
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${WINDOW_MUTEX}") p.R8 ?e'
  Pop $R9
  ${If} $R8 P<> 0
  ${OrIf} $R9 = 5
    StrCpy ${var} "${PRODUCT}"
  ${Else}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLI_MUTEX}") p.R8 ?e'
    Pop $R9
    ${If} $R8 P<> 0
    ${OrIf} $R9 = 5
      StrCpy ${var} "${CLI_EXE}"
    ${EndIf}
  ${EndIf}
  ${If} $R8 P<> 0
    System::Call 'kernel32::CloseHandle(p R8)'
  ${EndIf}
!macroend

; Windows can neither replace nor delete a running program or the database
; it holds open: an install, upgrade or uninstall that went ahead would end
; half done. Asks until the program is closed; Cancel, and a silent run,
; which cannot ask, end the program at once with exit code 2, before
; anything changed.
!macro DezaWaitForClosed
  ${Do}
    !insertmacro DezaFindRunning $R7
    ${If} $R7 == ""
      ${Break}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R7 is running.$\n$\nClose it, then choose Retry." /SD IDCANCEL IDRETRY`
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
!macroend

; Runs the uninstaller that our uninstall entry names, in place (_?= keeps it
; from copying itself away, so ExecWait really waits), and only when it lies
; in the registered install folder: any other uninstaller there may be
; another product's. It deletes the files that release shipped, a firmware
; file this release no longer ships included, and leaves the user's own
; files where they are.
!macro DezaRemovePrevious folder
  ReadRegStr $2 HKCU "${UNINST_KEY}" "UninstallString"
  ${If} $2 == '"${folder}\${UNINSTALLER}"'
    StrCpy $3 "${UNINSTALLER}"
  ${ElseIf} $2 == '"${folder}\${OLD_UNINSTALLER}"'
    StrCpy $3 "${OLD_UNINSTALLER}"
  ${Else}
    StrCpy $3 ""
  ${EndIf}
  ${If} $3 != ""
  ${AndIf} ${FileExists} "${folder}\$3"
    DetailPrint "Removing the earlier install in ${folder}"
    ClearErrors
    ExecWait '"${folder}\$3" /S _?=${folder}' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      DetailPrint "The earlier uninstaller did not finish (exit code $0); its files are overwritten"
    ${EndIf}
    ; Still there: it cannot delete itself while running.
    Delete "${folder}\$3"
  ${EndIf}
!macroend

Section "Install"
  SetShellVarContext current
  !insertmacro DezaWaitForClosed

  ; Only the registered install is ours to remove; a folder chosen for the
  ; first time may be shared with another product.
  ReadRegStr $1 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $1 != ""
    !insertmacro DezaRemovePrevious "$1"
    ${If} $1 != $INSTDIR
      RMDir "$1\Firmware"
      RMDir "$1"
    ${EndIf}
  ${EndIf}

  SetOverwrite on
  SetOutPath "$INSTDIR"
  File "${STAGE}\${APP_EXE}"
  File "${STAGE}\${CLI_EXE}"
  File "${STAGE}\${DB_FILE}"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\NOTICES.txt"
  SetOutPath "$INSTDIR\Firmware"
  !insertmacro DezaInstallFirmware

  ; The shortcut starts the window in its own folder.
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro DezaWaitForClosed

  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  Delete "$INSTDIR\${DB_FILE}"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\NOTICES.txt"
  !insertmacro DezaRemoveFirmware
  ; RMDir without /r: the folders go only when nothing else is in them.
  RMDir "$INSTDIR\Firmware"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  ; The shortcut and the entry only when they belong to this folder: an
  ; uninstaller left in some other folder must not take them from the
  ; install in use.
  ReadRegStr $0 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${OrIf} $0 == ""
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINST_KEY}"
  ${EndIf}
SectionEnd
