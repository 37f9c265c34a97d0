# Reads Korvane.dll on the host with the toolchain's objdump and windres:
# the export table holds exactly the names of the module-definition file under
# their ordinals, the module imports only system DLLs, and the resources carry
# the version information and the manifest; and korvane.exe's resources: its
# version information and a manifest that makes UTF-8 its ANSI code page.
# cmake -DOBJDUMP=... -DWINDRES=... -DDLL=... -DDEF=... -DTOOL=... -P check_module.cmake
set(failures "")

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# The module-definition file: "name @ordinal" lines after EXPORTS.
file(STRINGS ${DEF} def_lines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
set(expected "")
foreach(line IN LISTS def_lines)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)" _ "${line}")
    list(APPEND expected "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
endforeach()
list(SORT expected)

# objdump's name table: "[index] name", the index counted from the ordinal base.
string(REGEX MATCH "Ordinal Base ([0-9]+)" _ "${headers}")
set(base "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" name_table "${headers}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z0-9_@?$]+" name_entries "${name_table}")
set(exported "")
foreach(entry IN LISTS name_entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" _ "${entry}")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND exported "${CMAKE_MATCH_2}@${ordinal}")
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
    list(APPEND failures "exports are [${exported}], the definition file lists [${expected}]")
endif()
string(REGEX MATCH "Export Address Table -- Ordinal Base [0-9]+\n([^\n]+\n)*" address_table "${headers}")
# (Without the bracket: a "[" in a list entry hides the separators after it.)
string(REGEX MATCHALL "\\+base" address_entries "${address_table}")
list(LENGTH address_entries address_count)
list(LENGTH expected expected_count)
if(NOT address_count EQUAL expected_count)
    list(APPEND failures "${address_count} entries in the export address table, ${expected_count} defined")
endif()

# Only system DLLs: none of the toolchain's runtime DLLs.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
foreach(import IN LISTS imports)
    string(TOLOWER "${import}" import)
    if(import MATCHES "dll name: lib")
        list(APPEND failures "the module needs a runtime DLL: ${import}")
    endif()
endforeach()

# The resources of a module, as windres prints them, hold every needle.
function(require_resources module what)
    execute_process(COMMAND ${WINDRES} -i ${module} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${WINDRES} -i ${module} failed")
    endif()
    foreach(needle IN LISTS ARGN)
        string(FIND "${resources}" "${needle}" at)
        if(at EQUAL -1)
            list(APPEND failures "${what} lack: ${needle}")
        endif()
    endforeach()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

require_resources(${DLL} "the resources"
    "LANGUAGE 4, 2\n\n1 VERSIONINFO"
    "FILEVERSION 1, 0, 0, 1"
    "PRODUCTVERSION 1, 0, 0, 1"
    "BLOCK \"080404B0\""
    "VALUE \"FileVersion\", \"1.0.0.1\""
    "VALUE \"ProductVersion\", \"1.0.0.1\""
    "VALUE \"InternalName\", \"Korvane.dll\""
    "VALUE \"OriginalFilename\", \"Korvane.dll\""
    "VALUE \"Translation\", 0x804, 1200"
    "\n2 24 "
    "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
    ">true</dpiAware>")
require_resources(${TOOL} "korvane.exe's resources"
    "1 VERSIONINFO"
    "FILEVERSION 1, 0, 0, 1"
    "VALUE \"OriginalFilename\", \"korvane.exe\""
    "\n1 24 "
    ">UTF-8</activeCodePage>")

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Korvane.dll:\n  ${text}")
endif()
message(STATUS "Korvane.dll: ${expected_count} exports, only system DLLs, version and manifest resources;"
               " korvane.exe: version and a UTF-8 manifest")
