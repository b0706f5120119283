# Writes the help of the archive commands, "tq3-cli fetch", "tle update" and "predict" as a help2man include, so the
# manual page's archive section is the program's own text too.
# cmake -DTQ3_CLI=<tq3-cli> -DOUTPUT=<file> -P archive_help.cmake
set(text "[ARCHIVE COMMANDS]\n")
foreach(command "archive import" "archive export" "archive sources" "archive passes" "archive check"
        "archive upload" "archive outbox" "fetch" "tle update" "predict")
    separate_arguments(words UNIX_COMMAND "${command}")
    execute_process(COMMAND ${TQ3_CLI} ${words} --help OUTPUT_VARIABLE help
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tq3-cli ${command} --help failed: ${status}")
    endif()
    string(REPLACE "\\" "\\e" help "${help}")
    string(REPLACE "-" "\\-" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND text ".SS \"tq3\\-cli ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
