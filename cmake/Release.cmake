# The release: its version is the project's (project() in CMakeLists.txt), and
# its date is that of the version's entry at the top of NEWS, which the
# package ships as its changelog (changelog.gz). The man pages, the metainfo
# and the package take both from here; a version without its NEWS entry stops
# the configure. NEWS is written as a Debian changelog: its newest entry
# starts with "halvoro (<version>) ..." and ends with " -- <name>  <date>".
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS news_lines)
list(GET news_lines 0 news_top)
if(NOT news_top MATCHES "^halvoro \\(([^)]+)\\) ")
  message(FATAL_ERROR "NEWS should start with \"halvoro (<version>) ...\", starts with: ${news_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: "
                      "write the release's entry at the top of NEWS")
endif()
foreach(line IN LISTS news_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    break()
  endif()
endforeach()
if(NOT DEFINED year OR month LESS 0)
  message(FATAL_ERROR "NEWS's newest entry has no \" -- <name>  <date>\" line with a date such as \"Tue, 22 Dec 2026\"")
endif()
math(EXPR month "${month} + 1")
math(EXPR day "${day}")
if(month LESS 10)
  set(month 0${month})
endif()
if(day LESS 10)
  set(day 0${day})
endif()
set(HALVORO_RELEASE_DATE ${year}-${month}-${day})

# Installs FILE compressed as DESTINATION/NAME.gz, the way Debian wants it
# (gzip -9n: no name or time stamp inside).
function(halvoro_install_gzipped file destination name)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9n -c ${file} > ${gz}
    DEPENDS ${file}
    COMMENT "Compressing ${name}")
  add_custom_target(halvoro_gzip_${name} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()
