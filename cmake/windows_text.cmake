# Writes a text file for the Windows ZIP: each line ended in CR LF, as type
# and Notepad show it, and a line end after the last line.
#
#   cmake -DSOURCE=FILE -DTARGET=FILE -P cmake/windows_text.cmake
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET} "${text}")
