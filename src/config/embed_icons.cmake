# Writes a C++ source holding the application icon's PNG files, checking
# that each is a PNG of the size it is listed under.
#   cmake "-DICONS=32=a.png|48=b.png" -DOUT=icons.cpp -P embed_icons.cmake
string(REPLACE "|" ";" icons "${ICONS}")
set(arrays "")
set(entries "")
set(previous 0)
foreach(icon IN LISTS icons)
  string(REGEX MATCH "^([0-9]+)=(.+)$" matched "${icon}")
  if(NOT matched)
    message(FATAL_ERROR "icon entry '${icon}' is not SIZE=FILE")
  endif()
  set(size ${CMAKE_MATCH_1})
  set(path "${CMAKE_MATCH_2}")
  if(NOT size GREATER previous)
    message(FATAL_ERROR "icons must be listed smallest first, each size once (${size} after ${previous})")
  endif()
  set(previous ${size})
  file(READ "${path}" hex HEX)
  # Signature, IHDR length and type, then width and height (big-endian).
  string(SUBSTRING "${hex}" 0 32 head)
  string(SUBSTRING "${hex}" 32 16 dims)
  if(NOT head STREQUAL "89504e470d0a1a0a0000000d49484452")
    message(FATAL_ERROR "${path} is not a PNG file")
  endif()
  math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${dims}" 0 8 width_hex)
  string(SUBSTRING "${dims}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${path} is ${width}x${height}, listed as ${size}x${size}")
  endif()
  string(LENGTH "${hex}" len)
  math(EXPR count "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " body "${body}")
  string(APPEND arrays "constexpr std::uint8_t icon_${size}[] = {\n    ${body}};\n")
  string(APPEND entries "    {${size}, std::span<const std::uint8_t>(icon_${size}, ${count})},\n")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from config/icons. Do not edit.
#include \"config/icons.h\"

namespace tovi::config {
namespace {
${arrays}
const AppIcon icons[] = {
${entries}};
}  // namespace

std::span<const AppIcon> app_icons() {
    return icons;
}

}  // namespace tovi::config
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
