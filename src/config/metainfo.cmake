# Writes the bundle's AppStream metainfo from config/metainfo.xml.in with
# the identifier, name, version and homepage (frontendDist) of a record and
# the summary from the package description.
#   cmake -DRECORD=... -DPACKAGE=... -DTEMPLATE=... -DOUT=... -P metainfo.cmake
file(READ "${RECORD}" record)
file(READ "${PACKAGE}" package)
string(JSON IDENTIFIER ERROR_VARIABLE e1 GET "${record}" identifier)
string(JSON NAME ERROR_VARIABLE e2 GET "${record}" productName)
string(JSON VERSION ERROR_VARIABLE e3 GET "${record}" version)
string(JSON HOMEPAGE ERROR_VARIABLE e4 GET "${record}" frontendDist)
string(JSON description ERROR_VARIABLE e5 GET "${package}" description)
if(e1 OR e2 OR e3 OR e5)
  message(FATAL_ERROR "${RECORD}, ${PACKAGE}: the metainfo needs identifier, productName, version and a description")
endif()
if(e4 OR NOT HOMEPAGE MATCHES "^https?://")
  set(HOMEPAGE "https://tovi.ai/")
endif()
# Launchers show the name beside the summary: "Tovi — Tovi Cloud in ..."
# becomes "Tovi Cloud in ...".
set(SUMMARY "${description}")
string(LENGTH "${NAME} — " prefix_length)
string(SUBSTRING "${description}" 0 ${prefix_length} prefix)
if(prefix STREQUAL "${NAME} — ")
  string(SUBSTRING "${description}" ${prefix_length} -1 SUMMARY)
endif()
# The file's rules, in one place, for every value put into it. The
# identifier names the desktop entry (its launchable) and must have the
# reverse-DNS shape AppStream asks for. The texts are one line each, and XML
# cannot hold most control characters at all: refused, not dropped, so a
# record that would give a file validators reject does not build. What is
# left is escaped for element text and attribute values alike.
if(NOT IDENTIFIER MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "${RECORD}: the identifier \"${IDENTIFIER}\" is not of the reverse-DNS shape (letters, digits, '_' and '-' in dot-separated parts)")
endif()
string(ASCII 1 first_control)
string(ASCII 31 last_control)
string(ASCII 127 delete)
foreach(var NAME SUMMARY HOMEPAGE VERSION)
  if("${${var}}" MATCHES "[${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "${RECORD}, ${PACKAGE}: the metainfo's ${var} holds a control character, which the AppStream file cannot hold")
  endif()
  string(REPLACE "&" "&amp;" ${var} "${${var}}")
  string(REPLACE "<" "&lt;" ${var} "${${var}}")
  string(REPLACE ">" "&gt;" ${var} "${${var}}")
  string(REPLACE "\"" "&quot;" ${var} "${${var}}")
  string(REPLACE "'" "&apos;" ${var} "${${var}}")
endforeach()
# SOURCE_DATE_EPOCH, when set, fixes the date (reproducible builds).
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
configure_file("${TEMPLATE}" "${OUT}.tmp" @ONLY)
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
