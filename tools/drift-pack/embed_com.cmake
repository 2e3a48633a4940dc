# Writes OUTPUT, a C++ file holding the bytes of INPUT (DRIFT.COM) as
# drift::pack::kDriftCom (declared in drift_com_image.h).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
     "// DRIFT.COM's bytes, made at build time by embed_com.cmake. Do not edit.\n"
     "#include \"drift_com_image.h\"\n\n"
     "namespace drift::pack {\n\n"
     "const std::uint8_t kDriftComBytes[${size}] = {\n${bytes}\n};\n"
     "const std::span<const std::uint8_t> kDriftCom{kDriftComBytes, ${size}};\n\n"
     "}  // namespace drift::pack\n")
