# Every text the program marks for translation has its English translation:
# lupdate is run over the sources into a copy of the .ts file, and any entry
# left unfinished there fails the check with its text.
# -DLUPDATE=<lupdate> -DTS=<aurelo_en.ts> -DSOURCES=<file with one source per line> -DWORK=<folder>
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${TS} NAME)
set(copy ${WORK}/${name})
file(COPY_FILE ${TS} ${copy})
execute_process(COMMAND ${LUPDATE} -source-language ja_JP -locations none -no-obsolete
                        @${SOURCES} -ts ${copy}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc}):\n${out}${err}")
endif()
file(READ ${copy} ts)
string(REPLACE "&amp;" "&" ts "${ts}")
string(REGEX MATCHALL "<source>[^<]*</source>[^<]*(<comment>[^<]*</comment>[^<]*)?<translation type=\"unfinished\""
       open "${ts}")
if(open)
  set(texts "")
  foreach(entry IN LISTS open)
    string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" text "${entry}")
    string(APPEND texts "  ${text}\n")
  endforeach()
  message(FATAL_ERROR "Texts without an English translation in ${name} "
          "(build the target aurelo_ui_lupdate, then translate them there):\n${texts}")
endif()
message(STATUS "every marked text is translated")
