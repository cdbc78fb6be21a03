# Install-time part of cmake/UserInstall.cmake: the database file only when
# there is none, the private program folder, the desktop entry naming the
# executable's full path, and the link in bin/.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(folder "${root}/${BV_PROGRAM_FOLDER}")
set(program "${CMAKE_INSTALL_PREFIX}/${BV_PROGRAM_FOLDER}/brindlevoxtar")

# The folder will hold the login (BrowserProfile) and the settings.
file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(EXISTS "${folder}/kwdba.dat")
  message(STATUS "Kept: ${folder}/kwdba.dat")
else()
  file(INSTALL "${BV_DATABASE_FILE}" DESTINATION "${folder}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

# Exec takes the path in double quotes. Inside them '"', '`', '$' and '\'
# are written with a backslash, and the file's own string escapes double
# every backslash once more. A '%' would start a field code: it is written
# "%%". (A control character never gets here: refused before the install.)
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\\\${c}" exec "${exec}")
endforeach()
set(BV_EXEC "\"${exec}\"")
configure_file("${BV_DESKTOP_TEMPLATE}" "${BV_DESKTOP_FILE}" @ONLY)
file(INSTALL "${BV_DESKTOP_FILE}" DESTINATION "${root}/share/applications")

file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../${BV_PROGRAM_FOLDER}/brindlevoxtar" "${root}/bin/brindlevoxtar" SYMBOLIC)
message(STATUS "Installed: ${root}/bin/brindlevoxtar -> ${program}")
