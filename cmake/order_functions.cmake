# Writes OUTPUT, a copy of the archive INPUT (compiled with
# -ffunction-sections) in which the section of each function that LIST names
# is renamed .text.sorted.NNNNN, in the list's order: the linker lays those
# out together, in that order, at the start of the program's code, so that a
# run that calls only them touches few of its pages. A name the archive
# does not hold (a function renamed or gone since the list was made) changes
# nothing. A complete object's constructor or destructor (C1, D1) is in the
# section of the base one's (C2, D2).
#
# Run at build time: cmake -DOBJCOPY=... -DINPUT=... -DLIST=... -DOUTPUT=...
#   -P order_functions.cmake
foreach(variable OBJCOPY INPUT LIST OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "order_functions.cmake needs -D${variable}=...")
  endif()
endforeach()

file(STRINGS "${LIST}" names REGEX "^[A-Za-z0-9_.$]+$")
set(options "")
set(index 0)
foreach(name IN LISTS names)
  set(sections ${name})
  if(name MATCHES "^_Z.*(C1|D1)E")
    string(REGEX REPLACE "(C|D)1E" "\\12E" base "${name}")
    list(APPEND sections ${base})
  endif()
  foreach(section IN LISTS sections)
    math(EXPR number "100000 + ${index}")
    string(APPEND options "--rename-section .text.${section}=.text.sorted.${number}\n")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}.options" "${options}")
execute_process(COMMAND ${OBJCOPY} @${OUTPUT}.options ${INPUT} ${OUTPUT}.tmp
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} failed: ${errors}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
