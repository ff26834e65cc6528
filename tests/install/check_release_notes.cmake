# What cmake/release_notes.cmake makes of release notes: the Debian changelog
# and the metainfo's releases from well-formed notes, and a failed configure,
# naming the line, for notes it cannot read.
# Usage: cmake -P check_release_notes.cmake
# (run with -DTAVRI_RELEASE_NOTES=<file> -DPARSE_ONLY=ON, it only reads them)
cmake_minimum_required(VERSION 3.22)
set(module ${CMAKE_CURRENT_LIST_DIR}/../../cmake/release_notes.cmake)

if(PARSE_ONLY)
    include(${module})
    return()
endif()

set(work ${CMAKE_CURRENT_BINARY_DIR}/release_notes_check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
    endif()
endfunction()

# Two releases; a sentence with ';', '[', '&' and '<' that goes on over a line.
set(TAVRI_RELEASE_NOTES ${work}/NEWS.md)
file(WRITE ${TAVRI_RELEASE_NOTES} [=[
# Notes

Text before the first release is not part of it.

## 1.2.0 (2027-03-01)

- Saves; renames [sometimes] & <always>
  and goes on here.
- Second item.

## 1.0.0 (2026-12-16)

- First.
]=])
include(${module})
expect_equal("newest version" "${TAVRI_RELEASE_VERSION} ${TAVRI_RELEASE_DATE}" "1.2.0 2027-03-01")
expect_equal("releases" "${TAVRI_RELEASES}" "1.2.0;1.0.0")

tavri_write_debian_changelog(${work}/changelog tavri "A Team <team@example.org>")
file(READ ${work}/changelog changelog)
expect_equal("changelog" "${changelog}" [=[
tavri (1.2.0) unstable; urgency=medium

  * Saves; renames [sometimes] & <always>
    and goes on here.
  * Second item.

 -- A Team <team@example.org>  Mon, 01 Mar 2027 00:00:00 +0000

tavri (1.0.0) unstable; urgency=medium

  * First.

 -- A Team <team@example.org>  Wed, 16 Dec 2026 00:00:00 +0000
]=])

tavri_metainfo_releases(releases)
expect_equal("metainfo releases" "${releases}" [=[
    <release version="1.2.0" date="2027-03-01">
      <description>
        <ul>
          <li>Saves; renames [sometimes] &amp; &lt;always&gt; and goes on here.</li>
          <li>Second item.</li>
        </ul>
      </description>
    </release>
    <release version="1.0.0" date="2026-12-16">
      <description>
        <ul>
          <li>First.</li>
        </ul>
      </description>
    </release>
]=])

# Notes that must stop the configure, each with the line at fault.
string(REPEAT "x" 77 long)
set(cases
    "dated after the release above it|## 1.1.0 (2026-01-02)\n\n- b\n\n## 1.0.0 (2026-02-01)\n\n- a\n|NEWS.md:5:"
    "listed twice|## 1.0.0 (2026-01-02)\n\n- b\n\n## 1.0.0 (2026-01-01)\n\n- a\n|NEWS.md:5:"
    "a release heading is|## 1.0.0\n\n- a\n|NEWS.md:1:"
    "expected an item|## 1.0.0 (2026-01-01)\n\n* a\n|NEWS.md:3:"
    "expected an item|## 1.0.0 (2026-01-01)\n\n  goes on before any item\n|NEWS.md:3:"
    "longer than 78 characters|## 1.0.0 (2026-01-01)\n\n- ${long}\n|NEWS.md:3:"
    "lists no change|## 1.0.0 (2026-01-01)\n|NEWS.md"
    "no release heading|just text\n|NEWS.md")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 message)
    list(GET case 1 text)
    list(GET case 2 where)
    file(WRITE ${work}/bad/NEWS.md "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DTAVRI_RELEASE_NOTES=${work}/bad/NEWS.md
        -DPARSE_ONLY=ON -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE result ERROR_VARIABLE error)
    if(result EQUAL 0)
        message(FATAL_ERROR "accepted notes that should fail with \"${message}\":\n${text}")
    endif()
    # CMake wraps its messages; compare with the words joined again.
    string(REGEX REPLACE "[ \n]+" " " error "${error}")
    string(FIND "${error}" "${message}" at_message)
    string(FIND "${error}" "${where}" at_where)
    if(at_message EQUAL -1 OR at_where EQUAL -1)
        message(FATAL_ERROR "expected \"${message}\" at ${where}, got:\n${error}")
    endif()
endforeach()

file(REMOVE_RECURSE ${work})
message(STATUS "release notes: changelog, metainfo and errors as expected")
