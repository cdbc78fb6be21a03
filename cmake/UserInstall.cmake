# `cmake --install` puts the program into a folder of its own for the
# current user, with a desktop entry and its icon, so it shows in the
# desktop's menu and task bar:
#
#   PREFIX/share/brindlevoxtar/        the program's folder (private, 0700):
#                                      the executable and kwdba.dat; the
#                                      program adds Log/ and BrowserProfile/
#   PREFIX/bin/brindlevoxtar           a link to the executable
#   PREFIX/share/applications/brindlevoxtar.desktop
#   PREFIX/share/icons/hicolor/NxN/apps/brindlevoxtar.png (and scalable/)
#
# PREFIX is ~/.local unless chosen otherwise (cmake --install --prefix).
# Installing again replaces the program but keeps the database file, which
# holds the seller's settings.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where `cmake --install` puts the program" FORCE)
endif()

set(BV_PROGRAM_FOLDER share/brindlevoxtar)

# Before anything is copied: a control character (a line break, a tab) in
# the install path cannot be written into the desktop entry, where a line
# break would even add keys of its own.
install(CODE [[
  set(bv_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  foreach(code RANGE 1 32)
    if(code EQUAL 32)
      set(code 127)
    endif()
    string(ASCII ${code} bv_char)
    string(FIND "${bv_root}" "${bv_char}" bv_at)
    if(bv_at GREATER -1)
      message(FATAL_ERROR "The install path holds a control character (code ${code}), which a desktop "
                          "entry cannot name; nothing was installed. Choose a path without line breaks "
                          "or tabs (cmake --install BUILD --prefix PATH): ${bv_root}")
    endif()
  endforeach()
]])

install(TARGETS brindlevoxtar
  RUNTIME DESTINATION ${BV_PROGRAM_FOLDER}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/png/brindlevoxtar-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps
    RENAME brindlevoxtar.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/brindlevoxtar.svg DESTINATION share/icons/hicolor/scalable/apps)

# What plain rules cannot say (cmake/InstallProgramFolder.cmake), run at
# install time so that --prefix and DESTDIR count.
install(CODE "
  set(BV_PROGRAM_FOLDER \"${BV_PROGRAM_FOLDER}\")
  set(BV_DATABASE_FILE \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kwdba.dat\")
  set(BV_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/brindlevoxtar.desktop.in\")
  set(BV_DESKTOP_FILE \"${CMAKE_BINARY_DIR}/brindlevoxtar.desktop\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallProgramFolder.cmake)
