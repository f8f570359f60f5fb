# Writes a C++ source holding the bytes of the configuration record, the
# package information and the default window icon.
#   cmake -DRECORD=... -DPACKAGE=... -DICON=... -DOUT=... -P embed.cmake
#
# The package information's version is the record's, written in here: the
# record is what a staging or test build swaps (TOVI_CONFIG, build-bundle
# --config) and what the bundle manifest and the metainfo are made from, so
# with one source the program's --version, its update check and trial, the
# bundle manifest and publish.py cannot disagree. config/package.json
# therefore carries no version of its own.
function(bytes_of path out_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR count "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " body "${body}")
  set(${out_var} "${body}" PARENT_SCOPE)
  set(${out_var}_count "${count}" PARENT_SCOPE)
endfunction()

file(READ "${RECORD}" record_text)
string(JSON version ERROR_VARIABLE no_version GET "${record_text}" version)
string(JSON version_type ERROR_VARIABLE no_version_type TYPE "${record_text}" version)
set(identifier "(0|[1-9][0-9]*)")
set(dotted "[0-9A-Za-z-]+([.][0-9A-Za-z-]+)*")
if(no_version OR NOT version_type STREQUAL "STRING" OR
   NOT version MATCHES "^${identifier}[.]${identifier}[.]${identifier}(-${dotted})?([+]${dotted})?$")
  message(FATAL_ERROR "${RECORD}: \"version\" must be a semantic version (MAJOR.MINOR.PATCH, "
                      "optionally -PRE-RELEASE and +BUILD), got '${version}'")
endif()
file(READ "${PACKAGE}" package_text)
string(JSON package_version ERROR_VARIABLE no_package_version GET "${package_text}" version)
if(NOT no_package_version)
  message(FATAL_ERROR "${PACKAGE}: the package information takes its version from the "
                      "configuration record; remove \"version\" here")
endif()
string(JSON package_text SET "${package_text}" version "\"${version}\"")
file(WRITE "${OUT}.package.json" "${package_text}\n")

bytes_of("${RECORD}" record)
bytes_of("${OUT}.package.json" package)
file(REMOVE "${OUT}.package.json")
bytes_of("${ICON}" icon)
if(NOT icon_count EQUAL 4096)
  message(FATAL_ERROR "${ICON}: the default icon must be 32x32 RGBA, 4096 bytes (got ${icon_count})")
endif()

file(WRITE "${OUT}.tmp" "// Generated from ${RECORD}, ${PACKAGE} (with the record's version) and
// ${ICON}. Do not edit.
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
