include(GNUInstallDirs)

# Warnings of the project's own code, set on each of its targets so that nothing else built
# with it (third-party code, generated test drivers) inherits them.
function(orvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${ORVIK_WERROR}>:-Werror>)
endfunction()

# orvik_library(name SOURCES files... [PUBLIC libs...] [PRIVATE libs...])
# One library of the tree. Headers are named from the repository root ("common/mongos/..."),
# in the tree and in an installed prefix alike, where they stand under include/orvik/.
function(orvik_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} ${L_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvik>)
  # A consumer's compiler gets the standard the headers are written in from the target itself.
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  orvik_warnings(${name})
endfunction()
