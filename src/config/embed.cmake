# Writes a C++ source holding the bytes of the configuration record, the
# package information and the default window icon.
#   cmake -DRECORD=... -DPACKAGE=... -DICON=... -DOUT=... -P embed.cmake
function(bytes_of path out_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR count "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " body "${body}")
  set(${out_var} "${body}" PARENT_SCOPE)
  set(${out_var}_count "${count}" PARENT_SCOPE)
endfunction()

bytes_of("${RECORD}" record)
bytes_of("${PACKAGE}" package)
bytes_of("${ICON}" icon)
if(NOT icon_count EQUAL 4096)
  message(FATAL_ERROR "${ICON}: the default icon must be 32x32 RGBA, 4096 bytes (got ${icon_count})")
endif()

file(WRITE "${OUT}.tmp" "// Generated from ${RECORD}, ${PACKAGE} and ${ICON}. Do not edit.
#include \"config/embedded.h\"

namespace tovi::config {
namespace {
// A trailing NUL keeps the texts usable as C strings; it is not part of them.
constexpr unsigned char record_bytes[] = {
    ${record} 0x00};
constexpr unsigned char package_bytes[] = {
    ${package} 0x00};
constexpr std::uint8_t icon_bytes[] = {
    ${icon}};
}  // namespace

std::string_view embedded_record() {
    return {reinterpret_cast<const char*>(record_bytes), ${record_count}};
}

std::string_view embedded_package() {
    return {reinterpret_cast<const char*>(package_bytes), ${package_count}};
}

std::span<const std::uint8_t, icon_bytes_size> default_icon() {
    return std::span<const std::uint8_t, icon_bytes_size>(icon_bytes, icon_bytes_size);
}

}  // namespace tovi::config
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
