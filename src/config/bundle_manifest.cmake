# Writes the bundle manifest (tovi-bundle.json) of a build: the identifier
# and version of its configuration record and the release target it is for;
# for a release build also the commit and the SOURCE_DATE_EPOCH it was built
# from, which is all a rebuild needs to reproduce it.
#   cmake -DRECORD=record.json -DTARGET=linux-x86_64-app -DOUT=tovi-bundle.json
#         [-DCOMMIT=<sha> -DSOURCE_DATE_EPOCH=<seconds>] -P bundle_manifest.cmake
file(READ "${RECORD}" record)
string(JSON identifier ERROR_VARIABLE no_identifier GET "${record}" identifier)
string(JSON version ERROR_VARIABLE no_version GET "${record}" version)
if(no_identifier OR no_version OR identifier STREQUAL "" OR version STREQUAL "")
  message(FATAL_ERROR "${RECORD}: a bundle needs the record's identifier and version")
endif()
set(source "")
if(NOT COMMIT STREQUAL "" OR NOT SOURCE_DATE_EPOCH STREQUAL "")
  if(NOT COMMIT MATCHES "^[0-9a-f]+$" OR NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "a release build needs a commit (hex) and a SOURCE_DATE_EPOCH (seconds), "
                        "got '${COMMIT}' and '${SOURCE_DATE_EPOCH}'")
  endif()
  set(source ", \"commit\": \"${COMMIT}\", \"source_date_epoch\": ${SOURCE_DATE_EPOCH}")
endif()
file(WRITE "${OUT}.tmp"
  "{\"identifier\": \"${identifier}\", \"version\": \"${version}\", \"target\": \"${TARGET}\"${source}}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
