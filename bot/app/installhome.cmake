# Lays out the program folder: the first Config.ini (never over an
# operator's own), the empty Logs folder the chat log writes into and the
# example scripts, switched off (only into a home without a scripts folder).
if(NOT EXISTS "${DEST}/Config.ini")
  file(COPY "${SRC}" DESTINATION "${DEST}")
endif()
file(MAKE_DIRECTORY "${DEST}/Logs")
if(SCRIPTS AND NOT EXISTS "${DEST}/scripts")
  file(COPY "${SCRIPTS}/" DESTINATION "${DEST}/scripts")
endif()
