# Warnings for the project's own targets.
function(korvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
        -Wno-sign-conversion -Wno-missing-field-initializers)
    if(KORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

function(korvane_sanitize target)
    if(KORVANE_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# The folders the library's own code includes from, shared by both platforms;
# each platform adds its own folders after these.
function(korvane_library_includes target)
    target_include_directories(${target} INTERFACE
        ${PROJECT_SOURCE_DIR}/include
        ${PROJECT_SOURCE_DIR}/platform/common
        ${PROJECT_SOURCE_DIR}/frame
        ${PROJECT_SOURCE_DIR}/sign
        ${PROJECT_SOURCE_DIR}/verify)
endfunction()
