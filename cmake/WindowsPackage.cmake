# The Windows installer: CPack's NSIS generator over the project's install
# rules (whatever they install goes in; tests have none), a 64-bit Unicode
# installer, with Start-menu entries for the two window programs, an entry in
# Add/Remove Programs and the machine-wide data folder the updater uses.
# Included by Packaging.cmake before CPack.

set(CPACK_GENERATOR NSIS)
# The values below hold NSIS paths with backslashes: taken as written.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_VENDOR "${BRENVOLT_PUBLISHER}")
set(CPACK_NSIS_PACKAGE_NAME "${BRENVOLT_PRODUCT}")
set(CPACK_NSIS_DISPLAY_NAME "${BRENVOLT_PRODUCT}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${BRENVOLT_PRODUCT}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${BRENVOLT_PRODUCT}")
set(CPACK_SYSTEM_NAME win64)
# The Debian package's /usr means nothing here: bin\ under the chosen folder.
unset(CPACK_PACKAGING_INSTALL_PREFIX)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The programs are 64-bit, and so is the installer: its registry entries and
# Program Files are the 64-bit ones, and it runs where there is no 32-bit
# subsystem. Unicode for the Russian names.
set(CPACK_NSIS_DEFINES "Target amd64-unicode

; The uninstaller removes the program's key under the publisher's; the
; publisher's own goes too once nothing else is left in it.
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX \"Software\\${BRENVOLT_PUBLISHER}\"
FunctionEnd")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
# A new version replaces the old one in place (the data folder stays).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# Start-menu entries, by the Russian names of the desktop entries.
brenvolt_desktop_name(brenvolt_menu_name brenvolt)
brenvolt_desktop_name(dunmeral_menu_name dunmeral)
set(CPACK_PACKAGE_EXECUTABLES brenvolt "${brenvolt_menu_name}" dunmeral "${dunmeral_menu_name}")

# The monitor's icon for the installer, the uninstaller and Add/Remove
# Programs (made at build time; CPack runs after the build).
if(TARGET brenvolt)
  get_target_property(brenvolt_icon brenvolt BRENVOLT_ICON)
  set(CPACK_NSIS_MUI_ICON "${brenvolt_icon}")
  set(CPACK_NSIS_MUI_UNIICON "${brenvolt_icon}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\brenvolt.exe")
endif()

# The machine-wide data folder of the updater (%ProgramData%\Dunmeral, as
# settings/program_settings.cpp names it): made here with write access for
# every user (BUILTIN\Users by its SID, whatever the system's language), since
# the updater keeps its settings there for whoever runs it. Uninstalling
# removes the folder only when empty: what the programs wrote stays.
set(brenvolt_machine_folder "$APPDATA\\Dunmeral")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  SetShellVarContext all
  CreateDirectory \"${brenvolt_machine_folder}\"
  nsExec::ExecToLog '\"$SYSDIR\\icacls.exe\" \"${brenvolt_machine_folder}\" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  StrCmp $0 0 +2
    DetailPrint \"icacls: $0\"
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  SetShellVarContext all
  RMDir \"${brenvolt_machine_folder}\"
")
