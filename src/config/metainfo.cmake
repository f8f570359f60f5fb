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
foreach(var NAME SUMMARY HOMEPAGE)
  string(REPLACE "&" "&amp;" ${var} "${${var}}")
  string(REPLACE "<" "&lt;" ${var} "${${var}}")
  string(REPLACE ">" "&gt;" ${var} "${${var}}")
endforeach()
# SOURCE_DATE_EPOCH, when set, fixes the date (reproducible builds).
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
configure_file("${TEMPLATE}" "${OUT}.tmp" @ONLY)
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
