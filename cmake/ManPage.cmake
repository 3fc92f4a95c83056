# Writes filterhost's man page from its own help texts:
#   cmake -DFILTERHOST=<program> -DOUTPUT=<filterhost.1> -P ManPage.cmake
# NAME comes from the main help's first sentence, SYNOPSIS and DESCRIPTION from the
# main help, one COMMANDS subsection from each command's help (the commands are the
# ones the main help lists), the version from --version.
if(NOT FILTERHOST OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DFILTERHOST=... -DOUTPUT=... -P ManPage.cmake")
endif()

function(run_filterhost out)
  execute_process(COMMAND ${FILTERHOST} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "filterhost ${ARGN}: exit ${rc}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff lines shown as they are (no filling): backslashes and minus signs
# escaped, lines that start with a control character protected.
function(roff_verbatim out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

run_filterhost(version --version)
string(STRIP "${version}" version)
run_filterhost(main --help)

# usage: lines, then the description.
string(REGEX MATCH "^usage: [^\n]*" usage "${main}")
string(REGEX REPLACE "^usage: " "" usage "${usage}")
string(REGEX REPLACE "^usage: [^\n]*\n\n?" "" description "${main}")
string(REGEX MATCH "^[^\n.]*" summary "${description}")
string(TOLOWER "${summary}" first)
string(SUBSTRING "${first}" 0 1 first)
string(SUBSTRING "${summary}" 1 -1 rest)
set(summary "${first}${rest}")

# The commands: the indented words of the "commands:" block.
string(REGEX MATCH "\ncommands:\n([^\n]+\n)+" block "${main}")
string(REGEX MATCHALL "\n  [a-z]+" words "${block}")
set(commands "")
foreach(w IN LISTS words)
  string(STRIP "${w}" w)
  if(NOT w STREQUAL "help")
    list(APPEND commands ${w})
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in filterhost --help")
endif()

roff_verbatim(usage_roff "${usage}")
roff_verbatim(description_roff "${description}")
string(REPLACE "-" "\\-" summary_roff "${summary}")
set(page ".\\\" Generated from filterhost's help texts by cmake/ManPage.cmake.\n")
string(APPEND page ".TH FILTERHOST 1 \"\" \"${version}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nfilterhost \\- ${summary_roff}\n")
string(APPEND page ".SH SYNOPSIS\n${usage_roff}")
string(APPEND page ".SH DESCRIPTION\n${description_roff}")
string(APPEND page ".SH COMMANDS\n")
foreach(c IN LISTS commands)
  run_filterhost(help help ${c})
  roff_verbatim(help_roff "${help}")
  string(APPEND page ".SS ${c}\n${help_roff}")
endforeach()
string(APPEND page ".SH SEE ALSO\n.BR lv2ls (1),\n.BR lv2apply (1)\n")
file(WRITE "${OUTPUT}" "${page}")
