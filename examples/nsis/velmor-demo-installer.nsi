; A packaged installer that reports to the Velmor agent through velmor.dll, the
; way a real installer does: the DLL is carried inside the installer, extracted
; to the plug-ins directory and called through NSIS's System plugin.
;
;   makensis -DVELMOR_DLL=<path to velmor.dll> -DVELMOR_COMPONENTS=<folder of the component DLLs>
;            -DOUTFILE=<setup.exe> [-DVELMOR_X64] velmor-demo-installer.nsi
;
; -DVELMOR_X64 makes a 64-bit installer, which must carry the x64 build of the
; DLLs. Run silently (/S) as the agent's job executor would. Every call's status
; is checked; a failure ends the installer with that status as its exit code.
!ifdef VELMOR_X64
  Target amd64-unicode
!else
  Unicode true
!endif
Name "Velmor Demo App"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Velmor Demo App"
ShowInstDetails show
!ifndef VELMOR_DLL
  !error "pass -DVELMOR_DLL=<path to velmor.dll>"
!endif
!ifndef VELMOR_COMPONENTS
  !error "pass -DVELMOR_COMPONENTS=<folder holding zqTrace.dll, zqKelApi.dll, zqXMLParser.dll>"
!endif
!ifndef OUTFILE
  !define OUTFILE "velmor-demo-setup.exe"
!endif
OutFile "${OUTFILE}"

!include LogicLib.nsh

Var Velmor  ; full path of the extracted velmor.dll

; Calls an export; $0 holds its status. Anything but 0 ends the installer.
; OPTIONS "?u" unloads velmor.dll after the call: the last call passes it, so
; that NSIS can delete the plug-ins directory when the installer ends.
!macro VelmorCall FUNCTION SIGNATURE OPTIONS
  System::Call '$Velmor::${FUNCTION}${SIGNATURE} i .r0 ${OPTIONS}'
  DetailPrint "${FUNCTION}: $0"
  ${If} $0 != 0
    SetErrorLevel $0
    Abort "${FUNCTION} returned $0"
  ${EndIf}
!macroend
!macro Velmor FUNCTION SIGNATURE
  !insertmacro VelmorCall ${FUNCTION} `${SIGNATURE}` ""
!macroend

Function .onInit
  InitPluginsDir
  SetOutPath $PLUGINSDIR
  File "${VELMOR_DLL}"
  ; velmor.dll loads its components from its own directory.
  File "${VELMOR_COMPONENTS}\zqTrace.dll"
  File "${VELMOR_COMPONENTS}\zqKelApi.dll"
  File "${VELMOR_COMPONENTS}\zqXMLParser.dll"
  StrCpy $Velmor "$PLUGINSDIR\velmor.dll"
FunctionEnd

; A call that failed ended the installer before the last call unloaded the
; library: unload it here, or it would keep the plug-ins directory.
Function .onInstFailed
  System::Call 'kernel32::GetModuleHandle(w "$Velmor") p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::FreeLibrary(p r1)'
  ${EndIf}
FunctionEnd

Section "Program files"
  !insertmacro Velmor VELMOR_JobProgress '(w "unpacking", i 10)'
  SetOutPath $INSTDIR
  File /oname=install-script.nsi "${__FILE__}"
  !insertmacro Velmor VELMOR_JobProgress '(w "copying files", i 40)'
SectionEnd

; The System plugin lays structure members end to end, so the padding that
; natural alignment puts after each QVStrBuf's capacity on 64-bit (and after the
; time, before text4) is written out.
!if ${NSIS_PTR_SIZE} > 4
  !define PAD ", i 0"
!else
  !define PAD ""
!endif

Section "Software record"
  ; An InstallRecord built in NSIS memory. Each text is a QVStrBuf {buffer,
  ; capacity in bytes} pointing at a wide string; date {year, month, day} and
  ; time {hour, minute} follow text3 with natural alignment. The optional texts
  ; text4..text6 point at one empty wide string: a field without text would get
  ; a block from the library that this script could never free.
  System::Call '*(&w64 "Velmor Demo App") p .r1'
  System::Call '*(&w16 "1.0") p .r2'
  System::Call '*(&w64 "setup.exe") p .r3'
  System::Call '*(&w1 "") p .r5'
  System::Call '*(p r1, i 128${PAD}, p r2, i 32${PAD}, p r3, i 128${PAD}, i 2026, &i1 12, &i1 12, &i2 0, &i1 9, &i1 30, &i2 0${PAD}, p r5, i 2${PAD}, p r5, i 2${PAD}, p r5, i 2${PAD}) p .r4'
  !insertmacro Velmor VELMOR_AddInstallRecordW '(p r4)'
  System::Free $5
  System::Free $4
  System::Free $3
  System::Free $2
  System::Free $1
  !insertmacro Velmor VELMOR_JobProgress '(w "record written", i 80)'
SectionEnd

Section "User facts"
  ; VELMOR_UserInfo takes a count and an array of KEY=value wide strings; the
  ; facts belong to this computer's target ".".
  System::Call '*(&w16 "TARGET=.") p .r1'
  System::Call '*(&w64 "USER=Installer User") p .r2'
  System::Call '*(&w64 "LOCATION=Lab 4") p .r3'
  System::Call '*(p r1, p r2, p r3) p .r4'
  !insertmacro Velmor VELMOR_UserInfo '(i 3, p r4)'
  System::Free $4
  System::Free $3
  System::Free $2
  System::Free $1
SectionEnd

Section "Finish"
  !insertmacro Velmor VELMOR_JobProgress '(w "done", i 100)'
  !insertmacro Velmor VELMOR_ExitCodeMsg '(w "Velmor Demo App installed; reboot required")'
  ; The last call unloads velmor.dll.
  !insertmacro VelmorCall VELMOR_JobSignal '(i 1)' ?u
SectionEnd
