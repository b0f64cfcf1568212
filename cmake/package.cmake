# The installed package: the libraries other jobs build on, their public headers under
# include/orvik/ (named as in this tree: "common/mongos/manager.hpp"), a generated version
# header, the CMake package `orvik` and a pkg-config file, all in the install component
# `library`; the job's binary and manual page are the component `job`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVIK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvik)
set(ORVIK_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/orvik)
set(ORVIK_EXPORTED orvik_log orvik_mongos orvik_utils orvik_models)

foreach(target ${ORVIK_EXPORTED})
  string(REPLACE "orvik_" "" exported ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported})
  add_library(orvik::${exported} ALIAS ${target})
endforeach()

install(TARGETS ${ORVIK_EXPORTED} EXPORT orvikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)

# Public headers only: the driver-facing internal/ directory stays behind.
install(FILES common/log/log.hpp DESTINATION ${ORVIK_HEADER_DIR}/common/log COMPONENT library)
install(FILES ${PROJECT_BINARY_DIR}/generated/common/version.hpp DESTINATION ${ORVIK_HEADER_DIR}/common
        COMPONENT library)
install(DIRECTORY common/mongos/ DESTINATION ${ORVIK_HEADER_DIR}/common/mongos COMPONENT library
        FILES_MATCHING PATTERN "*.hpp" PATTERN "internal" EXCLUDE)
install(FILES common/utils/convertUtil.hpp DESTINATION ${ORVIK_HEADER_DIR}/common/utils COMPONENT library)
install(DIRECTORY models/ DESTINATION ${ORVIK_HEADER_DIR}/models COMPONENT library FILES_MATCHING PATTERN "*.hpp")

install(EXPORT orvikTargets NAMESPACE orvik:: DESTINATION ${ORVIK_PACKAGE_DIR} COMPONENT library)
configure_package_config_file(cmake/orvikConfig.cmake.in ${PROJECT_BINARY_DIR}/orvikConfig.cmake
                              INSTALL_DESTINATION ${ORVIK_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvikConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvikConfig.cmake ${PROJECT_BINARY_DIR}/orvikConfigVersion.cmake
        DESTINATION ${ORVIK_PACKAGE_DIR} COMPONENT library)

# For builds without CMake: pkg-config --cflags --libs orvik.
configure_file(cmake/orvik.pc.in ${PROJECT_BINARY_DIR}/orvik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
