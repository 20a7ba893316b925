# Writes OUTPUT, a C++ source that holds each of FILES (a list of paths) as a byte array,
# found by its file name through orvane::web::FindAsset (web/assets.h).
set(body "")
set(table "")
set(n 0)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kAsset${n}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", kAsset${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
     "// Generated from tools/web/pages by tools/web/embed.cmake; do not edit.\n"
     "#include \"web/assets.h\"\n\n"
     "namespace orvane::web {\nnamespace {\n${body}\n"
     "const Asset kAssets[] = {\n${table}};\n}  // namespace\n\n"
     "std::span<const Asset> Assets() {\n    return kAssets;\n}\n\n"
     "}  // namespace orvane::web\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
