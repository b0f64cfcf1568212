# The installed package: the libraries other jobs build on, their public headers under the
# same include paths as in this tree, and the CMake package `orvik` that exports them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVIK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvik)
set(ORVIK_EXPORTED orvik_log orvik_mongos orvik_utils orvik_models)

foreach(target ${ORVIK_EXPORTED})
  string(REPLACE "orvik_" "" exported ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported})
  add_library(orvik::${exported} ALIAS ${target})
endforeach()

install(TARGETS ${ORVIK_EXPORTED} EXPORT orvikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Public headers only: the driver-facing internal/ directory stays behind.
install(FILES common/log/log.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/common/log)
install(DIRECTORY common/mongos/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/common/mongos
        FILES_MATCHING PATTERN "*.hpp" PATTERN "internal" EXCLUDE)
install(FILES common/utils/convertUtil.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/common/utils)
install(DIRECTORY models/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/models FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orvikTargets NAMESPACE orvik:: DESTINATION ${ORVIK_PACKAGE_DIR})
configure_package_config_file(cmake/orvikConfig.cmake.in ${PROJECT_BINARY_DIR}/orvikConfig.cmake
                              INSTALL_DESTINATION ${ORVIK_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvikConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvikConfig.cmake ${PROJECT_BINARY_DIR}/orvikConfigVersion.cmake
        DESTINATION ${ORVIK_PACKAGE_DIR})
