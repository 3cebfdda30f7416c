# Installs the static library, every public header under include/quill, the CMake package
# (find_package(quill CONFIG) gives quill::quill) and quill.pc for pkg-config. Both the
# CMake files and quill.pc locate the prefix from their own place, so an installed tree
# may be moved and `cmake --install --prefix` may name another prefix than the configured one.
include(CMakePackageConfigHelpers)

set(QUILL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quill)

install(TARGETS quill EXPORT quillTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quill DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT quillTargets NAMESPACE quill:: DESTINATION ${QUILL_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quillConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quillConfig.cmake
                              INSTALL_DESTINATION ${QUILL_CMAKE_DIR})
# 0.x releases: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quillConfig.cmake ${PROJECT_BINARY_DIR}/quillConfigVersion.cmake
        DESTINATION ${QUILL_CMAKE_DIR})

# quill.pc: the prefix is found from the file's own folder, ${pcfiledir}.
set(QUILL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QUILL_PC_DIR}")
  set(QUILL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH quill_pc_up "/root/${QUILL_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" quill_pc_up "${quill_pc_up}")
  set(QUILL_PC_PREFIX "\${pcfiledir}/${quill_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUILL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUILL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quill.pc.in ${PROJECT_BINARY_DIR}/quill.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quill.pc DESTINATION ${QUILL_PC_DIR})
