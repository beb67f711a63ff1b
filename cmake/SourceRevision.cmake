# Writes the header that names the source revision a build was made from.
# Run at every build (not only at configure time), so that a build after a
# commit names that commit; the header is rewritten only when its text
# changes, so nothing recompiles otherwise.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../BuildRevision.h -DVERSION=1.2.3 -P SourceRevision.cmake
#
# The revision: from git when the source is a git checkout (the commit, with
# "-dirty" when tracked files differ from it); otherwise from
# cmake/source-revision.txt, which `git archive` fills in (export-subst);
# otherwise "unknown".

set(revision "")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(revision "")
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(changes)
        string(APPEND revision "-dirty")
      endif()
    endif()
  endif()
endif()
if(NOT revision AND EXISTS "${SOURCE_DIR}/cmake/source-revision.txt")
  file(STRINGS "${SOURCE_DIR}/cmake/source-revision.txt" lines REGEX "^[^#]")
  list(GET lines 0 revision)
  string(STRIP "${revision}" revision)
  # Not filled in: a copy of the tree that did not come from `git archive`.
  if(revision MATCHES "^\\$Format")
    set(revision "")
  else()
    string(SUBSTRING "${revision}" 0 12 revision)
  endif()
endif()
if(NOT revision)
  set(revision "unknown")
endif()

set(text "// Generated at build time by cmake/SourceRevision.cmake; do not edit.\n#pragma once\n#define LAUNCHER_VERSION \"${VERSION}\"\n#define LAUNCHER_SOURCE_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
