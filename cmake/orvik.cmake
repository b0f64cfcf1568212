include(GNUInstallDirs)

# Warnings of the project's own code, set on each of its targets so that nothing else built
# with it (third-party code, generated test drivers) inherits them.
function(orvik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
                         $<$<BOOL:${ORVIK_WERROR}>:-Werror>)
endfunction()

# orvik_library(name SOURCES files... [PUBLIC libs...] [PRIVATE libs...])
# One library of the tree. Headers are named from the repository root ("common/mongos/..."),
# in the tree and in an installed prefix alike.
function(orvik_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} ${L_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  orvik_warnings(${name})
endfunction()
