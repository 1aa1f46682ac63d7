# Writes the bytes of INPUT into OUTPUT as a C++ array named SYMBOL, aligned
# as ICU wants its data, and their count as SYMBOLSize. Run at build time: cmake -DINPUT=... -DOUTPUT=...
# -DSYMBOL=... -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}};\n"
  "extern const unsigned long ${SYMBOL}Size;\n"
  "const unsigned long ${SYMBOL}Size = sizeof ${SYMBOL};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
