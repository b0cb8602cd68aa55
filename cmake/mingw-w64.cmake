# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, so std::thread
# works through winpthreads). Programs are linked statically: a mingw program that needs
# libstdc++-6.dll does not start under Wine and says nothing about why.
#
# Libraries for the target (GoogleTest, the nlohmann-json headers) are looked for only below
# ORV_WIN_DEPS, never in the build machine's /usr: scripts/win-deps.sh prepares that folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (ctest and gtest_discover_tests go through this), in the prefix
# that WINEPREFIX names.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

set(ORV_WIN_DEPS "" CACHE PATH "Prefix with the target's GoogleTest and nlohmann-json")
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW} ${ORV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
