# GoogleTest: the installed package where there is one (Debian libgtest-dev),
# else built here from the sources Debian's googletest package keeps in
# /usr/src/googletest, so a machine with only those still runs every test.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
    set(PAGEPLAN_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
        "GoogleTest's sources, built when no GoogleTest package is found")
    if(NOT EXISTS "${PAGEPLAN_GOOGLETEST_SOURCE}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest not found: install libgtest-dev, or googletest (its sources), "
                            "or set PAGEPLAN_GOOGLETEST_SOURCE")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory("${PAGEPLAN_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # Recent sources name their targets so themselves.
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    message(STATUS "GoogleTest built from ${PAGEPLAN_GOOGLETEST_SOURCE}")
endif()
