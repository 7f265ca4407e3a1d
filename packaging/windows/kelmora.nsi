; The Kelmora installer: a per-user install under %LOCALAPPDATA%\Programs\Kelmora without administrator rights,
; a Start-menu shortcut and the kelmora:// URL scheme of the current user. The uninstaller removes the program,
; the scheme, the shortcut and the autostart value, and keeps the user's data (%APPDATA%\Kelmora).
; Silent with /S. Built by scripts/package-windows:
;   makensis -DVERSION=<version> -DSTAGE=<folder with the program> -DOUTFILE=<installer.exe> kelmora.nsi
Unicode true
; 64-bit, like the program: wine here runs no 32-bit code.
Target amd64-unicode
!include MUI2.nsh

!ifndef VERSION
    !error "VERSION is not defined"
!endif
!ifndef STAGE
    !error "STAGE is not defined"
!endif
!ifndef OUTFILE
    !error "OUTFILE is not defined"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelmora"
!define SCHEME_KEY "Software\Classes\kelmora"

Name "Kelmora"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kelmora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
BrandingText "Kelmora ${VERSION}"

!define MUI_ICON "${STAGE}\kelmora.ico"
!define MUI_UNICON "${STAGE}\kelmora.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelmora.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "Kelmora"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка Kelmora"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "Kelmora"

; A running Kelmora (of this user: the single instance is per user) holds its files. It is asked to end the way
; "Выход" ends it, its connection stopped and the system proxy given back (`kelmora.exe --exit`, which returns once
; it has ended), before any file is touched; a silent run does the same. When it does not end, the user is asked to
; close it (a silent run gives up).
!macro EndRunningKelmora prefix
Function ${prefix}EndRunningKelmora
    IfFileExists "$INSTDIR\kelmora.exe" 0 done
    retry:
        DetailPrint "Завершение работающей Kelmora"
        ClearErrors
        ExecWait '"$INSTDIR\kelmora.exe" --exit' $0
        IfErrors +2
        StrCmp $0 0 done
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Kelmora всё ещё работает. Закройте её и нажмите «Повтор»." \
            /SD IDCANCEL IDRETRY retry
        Abort "Kelmora всё ещё работает"
    done:
FunctionEnd
!macroend
!insertmacro EndRunningKelmora ""
!insertmacro EndRunningKelmora "un."

Section "Kelmora"
    Call EndRunningKelmora
    SetOutPath "$INSTDIR"
    ; A previous version's files go first, so that nothing of it is left beside the new one.
    IfFileExists "$INSTDIR\kelmora.exe" 0 +3
        RMDir /r "$INSTDIR\qml"
        RMDir /r "$INSTDIR\plugins"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\Kelmora.lnk" "$INSTDIR\kelmora.exe" "" "$INSTDIR\kelmora.ico"

    WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Kelmora"
    WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
    WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$\"$INSTDIR\kelmora.exe$\",0"
    WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" "$\"$INSTDIR\kelmora.exe$\" $\"%1$\""

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kelmora"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelmora"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\kelmora.exe$\",0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Call un.EndRunningKelmora
    ; Only a folder that holds this program is emptied, whatever the registry says.
    IfFileExists "$INSTDIR\kelmora.exe" 0 done
        RMDir /r "$INSTDIR\qml"
        RMDir /r "$INSTDIR\plugins"
        RMDir /r "$INSTDIR\assets"
        RMDir /r "$INSTDIR\licenses"
        Delete "$INSTDIR\*.exe"
        Delete "$INSTDIR\*.dll"
        Delete "$INSTDIR\qt.conf"
        Delete "$INSTDIR\kelmora.ico"
        ; Wintun, when the program fetched it for the tunnel mode.
        Delete "$INSTDIR\wintun-LICENSE.txt"
        ; A file still in use stays: then the program stays registered, and the user hears of it.
        IfFileExists "$INSTDIR\kelmora.exe" 0 +3
            MessageBox MB_OK|MB_ICONSTOP "Не удалось удалить Kelmora: её файлы заняты." /SD IDOK
            Abort "Не удалось удалить Kelmora: её файлы заняты"
        RMDir "$INSTDIR"
    done:
    ; The working folder (the document with its credentials, the geo databases, the proxy record).
    RMDir /r "$TEMP\Kelmora"
    Delete "$SMPROGRAMS\Kelmora.lnk"
    DeleteRegKey HKCU "${SCHEME_KEY}"
    DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Kelmora"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
