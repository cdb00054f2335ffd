# cmake -DTEMPLATE=page.1.in -DOUTPUT=page.1.gz -DGZIP=gzip [-DPROGRAM=exe]
#       -DQLSWAV_PACKAGE_VERSION=v -DQLSWAV_RELEASE_DATE=d -P MakeManPage.cmake
# Fills a man page template; with PROGRAM, its --help text goes in as a
# literal block, so the page lists what the build really offers.
foreach(var TEMPLATE OUTPUT GZIP QLSWAV_PACKAGE_VERSION QLSWAV_RELEASE_DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeManPage: ${var} not given")
  endif()
endforeach()

set(QLSWAV_HELP "")
if(PROGRAM)
  # A sanitizer build's leak report at exit is no part of the help text.
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  execute_process(COMMAND "${PROGRAM}" --help
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "MakeManPage: ${PROGRAM} --help failed (${rc}): ${err}")
  endif()
  # Some programs print their help on stderr.
  set(help "${out}${err}")
  # The synopsis already holds the usage line.
  string(REGEX REPLACE "^usage:[^\n]*\n" "" help "${help}")
  string(REGEX REPLACE "^commands:[^\n]*\n" "" help "${help}")
  # Blank lines and trailing blanks go; the lines keep their indent.
  string(REGEX REPLACE "^[\n]+" "" help "${help}")
  string(REGEX REPLACE "[ \t\r\n]+$" "" help "${help}")
  if(help STREQUAL "")
    message(FATAL_ERROR "MakeManPage: ${PROGRAM} --help printed nothing")
  endif()
  # Literal text in roff: backslashes, minus signs, and control characters at
  # the start of a line.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  set(help "\n${help}")
  string(REPLACE "\n." "\n\\&." help "${help}")
  string(REPLACE "\n'" "\n\\&'" help "${help}")
  string(SUBSTRING "${help}" 1 -1 QLSWAV_HELP)
endif()

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
configure_file("${TEMPLATE}" "${page}" @ONLY)
execute_process(COMMAND "${GZIP}" -9n -c "${page}"
  OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "MakeManPage: gzip failed on ${page}")
endif()
