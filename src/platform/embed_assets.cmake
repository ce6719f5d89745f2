# Compresses every file of the front-end build with Brotli and writes a C++
# source holding them as the stored asset table.
# Inputs: DIST (the build output folder), OUTPUT (the .cpp to write), BROTLI (the brotli tool).

file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no front-end files in ${DIST}: build the front end first")
endif()

set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  set(compressed "${OUTPUT}.${index}.br")
  execute_process(COMMAND "${BROTLI}" --best --force --output=${compressed} "${DIST}/${file}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${file}")
  endif()
  file(READ "${compressed}" hex HEX)
  file(REMOVE "${compressed}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const std::uint8_t asset_${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"/${file}\", asset_${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from the front-end build; do not edit.\n"
  "#include \"platform/stored_assets.h\"\n\n#include <array>\n#include <cstdint>\n\n"
  "namespace vexa {\nnamespace {\n\n${arrays}\n"
  "const std::array<StoredAsset, ${index}> table{{\n${entries}}};\n\n}  // namespace\n\n"
  "AssetTable stored_assets() { return table; }\n\n}  // namespace vexa\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
