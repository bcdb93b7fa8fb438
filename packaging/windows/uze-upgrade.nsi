; The Windows setup: installs the windowed program and the terminal program under Program Files,
; two Start-menu entries (the program, named with the application title, and its history) and an
; uninstaller listed in "Apps" / "Add or remove programs" with the publisher's name. Built by
; scripts/build-windows.sh with makensis, which defines:
;   TITLE         the application title, e.g. "UZE Unit Firmware Upgrade 2.11"
;   VERSION       the tool's version, e.g. 2.12
;   STAGE         the folder that holds uze-upgrade.exe, uze-upgrade-cli.exe and README.txt
;   OUTFILE       the setup's path
;   RUNNING_MARK  the name of the mutex that the programs hold while they run (app/RunningMark.h)
; Silent use: "setup.exe /S" installs, "Uninstall.exe /S" removes everything it installed.
;
; Neither the setup nor the uninstaller goes on while one of the programs runs (in any session):
; they say so and offer Retry and Cancel (silently: they end with exit code 2, nothing changed).
; A setup run over an earlier installation first removes it with that installation's own
; uninstaller, so that one set of Start-menu entries and one uninstaller remain whatever the
; earlier version named them.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define FOLDER "UZE Unit Firmware Upgrade"
!define PUBLISHER "Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\uze-upgrade"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define HISTORY_SHORTCUT "$SMPROGRAMS\UZE Unit Firmware Upgrade History.lnk"
!define SYNCHRONIZE 0x00100000
!define ERROR_ACCESS_DENIED 5
!define REFUSED_EXIT_CODE 2

Name "${TITLE}"
Caption "${TITLE} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${FOLDER}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${TITLE}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${TITLE} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets $0 to 1 when one of the programs runs: the mutex exists in this session's namespace or in
; the global one. A mutex that another user's program holds may be closed to this user: the
; refused access tells that it exists all the same.
!macro MARK_FOUND
  Pop $2  ; the last error
  ${If} $1 != 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} $2 = ${ERROR_ACCESS_DENIED}
    StrCpy $0 1
  ${EndIf}
!macroend
!macro PROGRAM_RUNNING_FUNCTION PREFIX
Function ${PREFIX}ProgramRunning
  Push $1
  Push $2
  StrCpy $0 0
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${RUNNING_MARK}") p.r1 ?e'
  !insertmacro MARK_FOUND
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "Global\${RUNNING_MARK}") p.r1 ?e'
  !insertmacro MARK_FOUND
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro PROGRAM_RUNNING_FUNCTION ""
!insertmacro PROGRAM_RUNNING_FUNCTION "un."

; While one of the programs runs: asks to close them and Retry, or to stop here (Cancel, the
; answer of a silent run), which ends with REFUSED_EXIT_CODE.
!macro REFUSE_WHILE_RUNNING PREFIX WHAT
  check_running:
  Call ${PREFIX}ProgramRunning
  ${If} $0 = 1
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${FOLDER} is running on this computer: the program uze-upgrade.exe (its window) or the terminal program uze-upgrade-cli.exe.$\r$\n$\r$\n${WHAT}$\r$\n$\r$\nLet any upgrade in progress end, close the program's windows and terminals (those of other users too), then click Retry. Cancel stops here and changes nothing." \
      /SD IDCANCEL IDRETRY check_running
    SetErrorLevel ${REFUSED_EXIT_CODE}
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING "" "The setup cannot replace its files while it runs."
FunctionEnd

Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING "un." "It cannot be removed while it runs."
FunctionEnd

; An earlier installation (this uninstall key): removed by its own uninstaller, run in place and
; silently, which takes away its files, its Start-menu entries and its key; then its uninstaller
; and its folder, which an uninstaller run in place leaves.
Function RemoveEarlierInstallation
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $1 == ""
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$1\Uninstall.exe"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    Return
  ${EndIf}
  DetailPrint "Removing the installed version (in $1)"
  ExecWait '"$1\Uninstall.exe" /S _?=$1' $2
  ${If} $2 != 0
    MessageBox MB_OK|MB_ICONSTOP "The installed version in $1 could not be removed (its uninstaller ended with $2). Remove it in Settings > Apps, then run this setup again." /SD IDOK
    SetErrorLevel ${REFUSED_EXIT_CODE}
    Quit
  ${EndIf}
  Delete "$1\Uninstall.exe"
  RMDir "$1"
FunctionEnd

Section "Install"
  SetShellVarContext all
  Call RemoveEarlierInstallation

  SetOutPath "$INSTDIR"
  File "${STAGE}/uze-upgrade.exe"
  File "${STAGE}/uze-upgrade-cli.exe"
  File "${STAGE}/README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\uze-upgrade.exe" "" "$INSTDIR\uze-upgrade.exe" 0
  CreateShortcut "${HISTORY_SHORTCUT}" "$INSTDIR\uze-upgrade.exe" "--history" "$INSTDIR\uze-upgrade.exe" 0

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uze-upgrade.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "${SHORTCUT}"
  Delete "${HISTORY_SHORTCUT}"
  Delete "$INSTDIR\uze-upgrade.exe"
  Delete "$INSTDIR\uze-upgrade-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
