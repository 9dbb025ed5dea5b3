# Writes INPUT into OUTPUT as a C++ string constant named SYMBOL.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n"
  "namespace {\nconstexpr char kBytes[] = {${bytes} 0};\n}\n"
  "extern const std::string_view ${SYMBOL}{kBytes, sizeof(kBytes) - 1};\n")
