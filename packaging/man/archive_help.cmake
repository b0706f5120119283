# Writes the help of "tq3-cli archive import", "archive export" and "archive upload" as a
# help2man include, so the manual page's archive section is the program's own text too.
# cmake -DTQ3_CLI=<tq3-cli> -DOUTPUT=<file> -P archive_help.cmake
set(text "[ARCHIVE COMMANDS]\n")
foreach(command import export upload)
    execute_process(COMMAND ${TQ3_CLI} archive ${command} --help OUTPUT_VARIABLE help
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tq3-cli archive ${command} --help failed: ${status}")
    endif()
    string(REPLACE "\\" "\\e" help "${help}")
    string(REPLACE "-" "\\-" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND text ".SS \"tq3\\-cli archive ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
