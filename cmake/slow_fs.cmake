# The FUSE passthrough that sleeps in every request (bench/slow_fs.c): the
# benchmark's slow rows and the test over a file system like a share run it.
# It is made where libfuse3 is there to build it (libfuse3-dev); without it
# there is no target varnel_slow_fs, and both say so where they would use it.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
endif()
if(FUSE3_FOUND)
  enable_language(C)
  add_executable(varnel_slow_fs ${PROJECT_SOURCE_DIR}/bench/slow_fs.c)
  target_link_libraries(varnel_slow_fs PRIVATE PkgConfig::FUSE3)
  # Where bench.py looks for it, whichever build made it.
  set_target_properties(varnel_slow_fs PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
