# Where `cmake --install` puts the program (paths relative to the prefix), and the .deb package.
#
#   lib/pexilo/pexilo, lib/pexilo/vintrel     the program folder: the programs and what lies beside
#   lib/pexilo/ResGallery.rcc, lib/pexilo/res/busy.wav   them (the resource gallery, the busy tone,
#   lib/pexilo/pexilo-webview.so               the web page module the program loads when the
#                                              registration page first opens)
#   bin/pexilo -> ../lib/pexilo/pexilo         so a shell finds it; the program follows the link to
#                                              its own folder
#   bin/pexilo-ua                              the headless agent
#   share/applications/pexilo.desktop          the desktop menu entry
#   share/icons/hicolor/scalable/apps/pexilo.svg
#
# Such an install is not writable by its users: the program keeps their data in
# $XDG_DATA_HOME/pexilo, and updates come from the package manager, not from the updater.
set(PEXILO_PROGRAM_FOLDER lib/pexilo)

install(TARGETS vintrel RUNTIME DESTINATION ${PEXILO_PROGRAM_FOLDER})
install(TARGETS pexilo-ua RUNTIME DESTINATION bin)
if(TARGET pexilo)
  install(TARGETS pexilo RUNTIME DESTINATION ${PEXILO_PROGRAM_FOLDER})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${PEXILO_PROGRAM_FOLDER}/pexilo \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/pexilo\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/pexilo -> ../${PEXILO_PROGRAM_FOLDER}/pexilo\")")
endif()
if(TARGET pexilo_webview)
  install(TARGETS pexilo_webview LIBRARY DESTINATION ${PEXILO_PROGRAM_FOLDER})
endif()
# The resource gallery and the busy tone, built beside the program (res/CMakeLists.txt).
if(TARGET pexilo_gallery)
  install(FILES ${PEXILO_GALLERY_DIR}/ResGallery.rcc DESTINATION ${PEXILO_PROGRAM_FOLDER})
  install(FILES ${PEXILO_GALLERY_DIR}/res/busy.wav DESTINATION ${PEXILO_PROGRAM_FOLDER}/res)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pexilo.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pexilo.svg DESTINATION share/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pexilo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pexilo")
set(CPACK_PACKAGE_CONTACT "Pexilo developers <dev@pexilo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Softphone for a prepaid internet-telephony service")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what the linked libraries give: FFmpeg, which the program opens when a video starts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${PEXILO_VIDEO_PACKAGES}")
include(CPack)
