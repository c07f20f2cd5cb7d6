# Install rules and packages. Linux: the shared libraries libvandrel1.so and libvandrel.so,
# each with its public header and a pkg-config file (the tool and its manual page install
# from cli/), packed by CPack as a Debian package. Windows: vandrel1.dll, vandrel.dll with
# vandrel.h, the window vandrel1.exe, the tool vandrel.exe and the README side by side,
# packed as a .zip.
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "vandrel developers")
set(CPACK_PACKAGE_CONTACT "vandrel developers <vandrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    install(FILES $<TARGET_FILE:vandrel1> DESTINATION .)
    install(FILES $<TARGET_FILE:vandrel_api> ${PROJECT_SOURCE_DIR}/include/vandrel.h
            DESTINATION .)
    # The window: the executable of app/ that is named vandrel1.
    if(TARGET vandrel1_app)
        install(TARGETS vandrel1_app RUNTIME DESTINATION .)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vandrel-${PROJECT_VERSION}-win32)
else()
    install(TARGETS vandrel1 vandrel_api LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/include/vandrel1.h ${PROJECT_SOURCE_DIR}/include/vandrel.h
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    # The pkg-config file finds the prefix from its own place, so it serves any prefix,
    # the Debian package's /usr included.
    file(RELATIVE_PATH pc_prefix_from_pcdir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" pc_prefix_from_pcdir "${pc_prefix_from_pcdir}")
    foreach(pc vandrel1 vandrel)
        configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    endforeach()

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    find_program(dpkg_shlibdeps dpkg-shlibdeps)
    if(dpkg_shlibdeps)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    endif()
endif()
include(CPack)
