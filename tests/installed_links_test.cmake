# The README as installed (the Debian package's /usr/share/doc/varnel, the
# Windows ZIP's top folder) has beside it every page it links to, and so has
# each of those pages: every relative link of theirs leads to an installed
# file. The packages are made from the same install rules.
#
# Usage: cmake -DBUILD=BUILD_DIR -DWORK=SCRATCH_DIR -DREADME=PATH_UNDER_PREFIX
#              -P installed_links_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  file(REMOVE_RECURSE ${WORK})
  message(FATAL_ERROR "the install into ${WORK} failed")
endif()

set(failures)
set(pages ${WORK}/${README})
if(NOT EXISTS ${WORK}/${README})
  list(APPEND failures "no ${README} installed")
  set(pages)
endif()
set(read)
set(links 0)
while(pages)
  list(POP_FRONT pages page)
  if(page IN_LIST read)
    continue()
  endif()
  list(APPEND read ${page})
  file(READ ${page} text)
  get_filename_component(folder ${page} DIRECTORY)
  file(RELATIVE_PATH shown ${WORK} ${page})
  # A Markdown link's target: what stands in the parentheses after "]". The
  # brackets and semicolons go first, which a CMake list would take for its
  # own.
  string(REPLACE "](" "@link@(" text "${text}")
  string(REGEX REPLACE "[][;]" "" text "${text}")
  string(REGEX MATCHALL "@link@\\([^)]+\\)" targets "${text}")
  foreach(target IN LISTS targets)
    string(REGEX REPLACE "^@link@\\(([^)#]*).*$" "\\1" target "${target}")
    # A web address, or a place in the same page.
    if(target MATCHES "^[a-z]+:" OR target STREQUAL "")
      continue()
    endif()
    math(EXPR links "${links} + 1")
    get_filename_component(path "${folder}/${target}" ABSOLUTE)
    if(NOT EXISTS ${path})
      list(APPEND failures "${shown} links to ${target}, which is not installed")
    elseif(path MATCHES "\\.md$")
      list(APPEND pages ${path})
    endif()
  endforeach()
endwhile()
file(REMOVE_RECURSE ${WORK})

# A README that links to nothing installed would pass for the wrong reason.
if(NOT failures AND links EQUAL 0)
  list(APPEND failures "${README} has no relative link")
endif()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
