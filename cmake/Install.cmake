# Install layout: bin/ (velmor.dll, component DLLs, velmorctl.exe, the loopback
# agent and its tools), include/, lib/ (libvelmor.dll.a for MinGW, velmor.lib for
# MSVC, velmor.def), lib/cmake/velmor/.
include(CMakePackageConfigHelpers)

install(TARGETS velmor RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(DIRECTORY ${VELMOR_ROOT}/include/ DESTINATION include)
install(FILES ${CMAKE_BINARY_DIR}/lib/velmor.lib DESTINATION lib OPTIONAL)
install(FILES ${CMAKE_BINARY_DIR}/velmor-exports.def DESTINATION lib RENAME velmor.def)
foreach(target zqTrace zqKelApi zqXMLParser zqConfig velmorctl velmor-agent qv_acmd)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
  endif()
endforeach()

configure_file(${VELMOR_ROOT}/cmake/velmorConfig.cmake.in ${CMAKE_BINARY_DIR}/velmorConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmorConfigVersion.cmake COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/velmorConfig.cmake ${CMAKE_BINARY_DIR}/velmorConfigVersion.cmake
        DESTINATION lib/cmake/velmor)
install(FILES ${VELMOR_ROOT}/README.md ${VELMOR_ROOT}/LICENSE ${VELMOR_ROOT}/CHANGELOG.md DESTINATION .)
install(DIRECTORY ${VELMOR_ROOT}/docs/ DESTINATION docs OPTIONAL)
