# Writes a C++ source holding a file's bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<name> [-DNAMESPACE=<namespace>] -P embed_file.cmake
# The source defines <namespace>::<name>[] (with a NUL after the bytes) and <name>Size; the
# namespace is platform::registry unless given.
if(NOT NAMESPACE)
  set(NAMESPACE platform::registry)
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Size;\n"
  "const unsigned char ${SYMBOL}[] = {\n  ${bytes}0};\n"
  "const std::size_t ${SYMBOL}Size = sizeof(${SYMBOL}) - 1;\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
