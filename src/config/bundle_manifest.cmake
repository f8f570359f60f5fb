# Writes the bundle manifest (tovi-bundle.json) of a build: the identifier
# and version of its configuration record and the release target it is for.
#   cmake -DRECORD=record.json -DTARGET=linux-x86_64-app -DOUT=tovi-bundle.json -P bundle_manifest.cmake
file(READ "${RECORD}" record)
string(JSON identifier ERROR_VARIABLE no_identifier GET "${record}" identifier)
string(JSON version ERROR_VARIABLE no_version GET "${record}" version)
if(no_identifier OR no_version OR identifier STREQUAL "" OR version STREQUAL "")
  message(FATAL_ERROR "${RECORD}: a bundle needs the record's identifier and version")
endif()
file(WRITE "${OUT}.tmp"
  "{\"identifier\": \"${identifier}\", \"version\": \"${version}\", \"target\": \"${TARGET}\"}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
