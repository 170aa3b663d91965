# Writes the bytes of IN as a C++ array named SYMBOL in the resources
# namespace, into OUT.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}.\n#include <string_view>\nnamespace resources {\nstatic const char data[] = {\n${bytes}\n};\nextern const std::string_view ${SYMBOL}(data, ${size});\n}  // namespace resources\n")
