# Writes OUTPUT, a C++ source with an entry point for every function of the
# shared LIBRARIES that the objects of ARCHIVES call, so that the program
# links none of them and loads each the first time one of its functions is
# called (src/system/late_libraries.cpp). Each entry point has the
# function's own symbol, as the headers named it (ICU's carry its version,
# u_charType_72), and jumps to the library's function once it is looked up:
# whatever its arguments, they pass untouched. A variable of such a library
# (a vtable, a typeinfo) cannot be reached this way; code that refers to
# one fails to link ("undefined reference to vtable for ..."): build the
# object with the library's own functions instead.
#
# Run at build time: cmake -DNM=... -DOBJDUMP=... -DARCHIVES=a|b
#   -DLIBRARIES=x.so|y.so -DOUTPUT=... -P late_functions.cmake
foreach(variable NM OBJDUMP ARCHIVES LIBRARIES OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "late_functions.cmake needs -D${variable}=...")
  endif()
endforeach()
string(REPLACE "|" ";" archives "${ARCHIVES}")
string(REPLACE "|" ";" libraries "${LIBRARIES}")

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The symbols the archives call but do not define, each between newlines.
set(wanted "\n")
foreach(archive IN LISTS archives)
  run_tool(text ${NM} -u -P ${archive})
  string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_.]+ [Uw]" found "${text}")
  foreach(line IN LISTS found)
    string(REGEX REPLACE "^\n?([^ ]+) .*" "\\1" name "${line}")
    string(APPEND wanted "${name}\n")
  endforeach()
endforeach()

set(sonames "")
set(entries "")
set(stubs "")
set(taken "\n")
set(count 0)
set(library_index 0)
foreach(library IN LISTS libraries)
  run_tool(header ${OBJDUMP} -p ${library})
  if(NOT header MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${library} names no SONAME")
  endif()
  string(APPEND sonames "    \"${CMAKE_MATCH_1}\",\n")
  # Functions only: T, W (weak) and i (chosen at load time).
  run_tool(text ${NM} -D --defined-only -P ${library})
  string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_.]+(@@?[A-Za-z0-9_.]+)? [TWi]" found "${text}")
  foreach(line IN LISTS found)
    string(REGEX REPLACE "^\n?([^ @]+).*" "\\1" name "${line}")
    string(FIND "${wanted}" "\n${name}\n" at)
    string(FIND "${taken}" "\n${name}\n" before)
    if(at EQUAL -1 OR NOT before EQUAL -1)
      continue()
    endif()
    string(APPEND taken "${name}\n")
    string(APPEND entries "    {\"${name}\", ${library_index}},\n")
    math(EXPR offset "${count} * 8")
    string(APPEND stubs
      "    .text\n"
      "    .globl ${name}\n"
      "    .hidden ${name}\n"
      "    .type ${name}, @function\n"
      "${name}:\n"
      "    endbr64\n"
      "    jmp *tweetvox_late_slots+${offset}(%rip)\n"
      ".Ltweetvox_first_${count}:\n"
      "    endbr64\n"
      "    movl $${count}, %r11d\n"
      "    jmp tweetvox_late_first_call\n"
      "    .size ${name}, .-${name}\n"
      "    .section .data.tweetvox_late_slots, \"aw\"\n"
      "    .quad .Ltweetvox_first_${count}\n")
    math(EXPR count "${count} + 1")
  endforeach()
  math(EXPR library_index "${library_index} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "the program calls no function of ${LIBRARIES}")
endif()

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time by cmake/late_functions.cmake; do not edit.\n"
  "#include \"system/late_libraries.hpp\"\n\n"
  "const char* const kLateLibraries[] = {\n${sonames}};\n\n"
  "const LateFunction kLateFunctions[] = {\n${entries}};\n\n"
  "// Each slot holds where its function's entry point jumps: at first to\n"
  "// the lookup, then to the library's function.\n"
  "asm(R\"(\n"
  "    .section .data.tweetvox_late_slots, \"aw\"\n"
  "    .balign 8\n"
  "    .globl tweetvox_late_slots\n"
  "    .hidden tweetvox_late_slots\n"
  "tweetvox_late_slots:\n"
  "${stubs}"
  "    .text\n"
  ")\");\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
