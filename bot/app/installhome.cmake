# Lays out the program folder: the first Config.ini (never over an
# operator's own) and the empty Logs folder the chat log writes into.
if(NOT EXISTS "${DEST}/Config.ini")
  file(COPY "${SRC}" DESTINATION "${DEST}")
endif()
file(MAKE_DIRECTORY "${DEST}/Logs")
