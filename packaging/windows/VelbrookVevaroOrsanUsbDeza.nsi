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
!define UNINSTALLER "uninstall.exe"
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

; Runs an earlier install's own uninstaller in place (_?= keeps it from
; copying itself away, so ExecWait really waits). It deletes the files that
; release shipped, a firmware file this release no longer ships included,
; and leaves the user's own files where they are.
!macro DezaRemovePrevious folder
  ${If} ${FileExists} "${folder}\${UNINSTALLER}"
    DetailPrint "Removing the earlier install in ${folder}"
    ClearErrors
    ExecWait '"${folder}\${UNINSTALLER}" /S _?=${folder}' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      DetailPrint "The earlier uninstaller did not finish (exit code $0); its files are overwritten"
    ${EndIf}
    ; Still there: it cannot delete itself while running.
    Delete "${folder}\${UNINSTALLER}"
  ${EndIf}
!macroend

Section "Install"
  SetShellVarContext current

  ReadRegStr $1 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $1 != $INSTDIR
    !insertmacro DezaRemovePrevious "$1"
    RMDir "$1\Firmware"
    RMDir "$1"
  ${EndIf}
  !insertmacro DezaRemovePrevious "$INSTDIR"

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
