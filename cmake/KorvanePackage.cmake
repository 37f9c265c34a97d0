# The CMake package both platforms install: Korvane::<target> for each
# exported target, found with find_package(Korvane).
include(CMakePackageConfigHelpers)

function(korvane_install_package)
    set(dir ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
    install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${dir})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
        ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake INSTALL_DESTINATION ${dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
        ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake DESTINATION ${dir})
endfunction()
