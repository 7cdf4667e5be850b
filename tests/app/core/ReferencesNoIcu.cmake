# Fails when an object of the archive ARCHIVE references a symbol of the
# Unicode library (ICU) directly: its C++ namespace icu_<version>, or one of
# its versioned C functions. Run by ctest as: cmake -DNM=... -DARCHIVE=... -P
if(NOT NM OR NOT ARCHIVE)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DARCHIVE=<library.a> -P ReferencesNoIcu.cmake")
endif()
execute_process(COMMAND "${NM}" --undefined-only "${ARCHIVE}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^\n]*(icu_[0-9]+[^\n]*|[ \t](u|utf8|utf16|ubrk|utext|unorm2|uregex|ucasemap|uscript|uset)_[A-Za-z0-9]+_[0-9]+)\n"
  found "${symbols}")
if(found)
  string(JOIN "" listed ${found})
  message(FATAL_ERROR "${ARCHIVE} references the Unicode library directly:\n${listed}")
endif()
message(STATUS "no Unicode library symbol in ${ARCHIVE}")
