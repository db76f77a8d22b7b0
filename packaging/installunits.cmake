# Writes the systemd user units with the installed program's full path,
# which is known only now (cmake --install --prefix, the package's /usr).
# TALVORO_UNIT_SOURCE and TALVORO_UNIT_BINDIR are set by the install code
# before this script runs. cpack installs with DESTDIR, so the prefix here
# is the package's own.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
foreach(_unit talvoro.service talvoro@.service)
  file(READ "${TALVORO_UNIT_SOURCE}/${_unit}.in" _text)
  string(REPLACE "@BINDIR@" "${_prefix}/${TALVORO_UNIT_BINDIR}" _text "${_text}")
  message(STATUS "Installing: ${_dir}/${_unit}")
  file(WRITE "${_dir}/${_unit}" "${_text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_dir}/${_unit}")
endforeach()
