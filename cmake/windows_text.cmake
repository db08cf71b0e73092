# Writes a text file for the Windows ZIP: each line ended in CR LF, as type
# and Notepad show it, and a line end after the last line. A line wider than
# 79 columns (an example that groff leaves unfilled) is broken after its last
# blank or comma that fits, and goes on indented two more, so that a console
# of 80 columns never wraps it.
#
#   cmake -DSOURCE=FILE -DTARGET=FILE -P cmake/windows_text.cmake
set(width 79)

# `line` broken into lines of at most `width` columns, each ended in "\n".
function(fold_line line out)
  set(folded "")
  string(LENGTH "${line}" length)
  while(length GREATER width)
    string(REGEX MATCH "^ *" indent "${line}")
    string(LENGTH "${indent}" indentLength)
    string(SUBSTRING "${line}" 0 ${width} head)
    string(FIND "${head}" " " blank REVERSE)
    string(FIND "${head}" "," comma REVERSE)
    if(comma GREATER_EQUAL blank)
      math(EXPR cut "${comma} + 1")  # the comma stays on the first line
    else()
      set(cut ${blank})
    endif()
    if(cut LESS_EQUAL indentLength)
      set(cut ${width})  # nowhere to break: cut at the width
    endif()
    string(SUBSTRING "${line}" 0 ${cut} first)
    string(SUBSTRING "${line}" ${cut} -1 rest)
    string(REGEX REPLACE " +$" "" first "${first}")
    string(REGEX REPLACE "^ +" "" rest "${rest}")
    string(APPEND folded "${first}\n")
    set(line "${indent}  ${rest}")
    string(LENGTH "${line}" length)
  endwhile()
  set(${out} "${folded}${line}\n" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
# CMake's regular expressions have no counted repeat.
string(REPEAT "[^\n]" ${width} narrow)
if(text MATCHES "${narrow}[^\n]")
  set(remaining "${text}")
  set(text "")
  while(NOT remaining STREQUAL "")
    string(FIND "${remaining}" "\n" end)
    string(SUBSTRING "${remaining}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${remaining}" ${next} -1 remaining)
    fold_line("${line}" folded)
    string(APPEND text "${folded}")
  endwhile()
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET} "${text}")
