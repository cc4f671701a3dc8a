# A system-wide install: the program folder (the shell, its pages, the shared libraries, the gateway, the template
# database and the icon the per-user launcher names) under lib/quillmarch, a launcher in bin that
# gives every user a program folder of his own, and the desktop entry, the icon and the AppStream
# metadata where desktops and software centres look for them.
include(GNUInstallDirs)
set(QM_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/quillmarch)

install(TARGETS quillmarch quillmarch-sync RUNTIME DESTINATION ${QM_INSTALL_PROGRAM_DIR})
install(TARGETS Pane0 Pane1 Pane2 Pane4 Pane5 Pane7 Pane8 Postbridge QuillmarchFetch QuillmarchXlsx
  qm_core qm_ui qm_export qm_clients qm_mailedit
  LIBRARY DESTINATION ${QM_INSTALL_PROGRAM_DIR})
install(FILES ${QM_BIN_DIR}/bakdb/Quillmarch.db DESTINATION ${QM_INSTALL_PROGRAM_DIR}/bakdb)
install(FILES ${PROJECT_SOURCE_DIR}/shell/quillmarch.svg DESTINATION ${QM_INSTALL_PROGRAM_DIR})

# The launcher names the program folder under the prefix given at install time (--prefix).
install(CODE "
  set(QM_INSTALL_FULL_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${QM_INSTALL_PROGRAM_DIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/quillmarch-launcher.sh.in\"
    \"${CMAKE_BINARY_DIR}/packaging/quillmarch\" @ONLY)
")
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/quillmarch DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillmarch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/shell/quillmarch.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${PROJECT_SOURCE_DIR}/packaging/io.quillmarch.Quillmarch.metainfo.xml
  ${CMAKE_BINARY_DIR}/packaging/io.quillmarch.Quillmarch.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/io.quillmarch.Quillmarch.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
