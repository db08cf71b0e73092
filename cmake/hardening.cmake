# The hardening that Debian builds its packages with, where the toolchain
# has it:
#   - fortified C library calls (_FORTIFY_SOURCE=3, or 2 where the C library
#     stops at 2, as glibc before 2.34 and mingw-w64 do), in optimised builds
#     only: the checks need the optimiser's object sizes. Left out under the
#     sanitizers (also in the fuzz build), which check the same calls more
#     closely and would not see a fortified one;
#   - a stack protector for every function with an array or a local whose
#     address is taken;
#   - on ELF systems, probes for large stack frames, the marks of indirect
#     branch targets on x86-64, position-independent executables and a
#     relocation table made read-only once every symbol is bound at start-up.
# On Windows the linker already marks an executable relocatable (also
# high-entropy) and its data as not executable; mingw-w64 links its own
# fortified functions with the stack protector's library.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

if(NOT KLV_SANITIZE AND NOT KLV_FUZZ)
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error the C library fortifies at a lower level
#endif
int main() { return 0; }
]] KLV_HAVE_FORTIFY_LEVEL_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(KLV_HAVE_FORTIFY_LEVEL_3)
    set(klv_fortify_level 3)
  else()
    set(klv_fortify_level 2)
  endif()
  # -U first: some compilers define a level of their own.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=${klv_fortify_level}>")
endif()

check_cxx_compiler_flag(-fstack-protector-strong KLV_HAVE_STACK_PROTECTOR)
if(KLV_HAVE_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
  # MinGW links the protector's library (and the fortified functions) only
  # when the link is told.
  add_link_options(-fstack-protector-strong)
endif()

if(NOT WIN32)
  check_cxx_compiler_flag(-fstack-clash-protection KLV_HAVE_STACK_CLASH_PROTECTION)
  if(KLV_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    check_cxx_compiler_flag(-fcf-protection KLV_HAVE_CF_PROTECTION)
    if(KLV_HAVE_CF_PROTECTION)
      add_compile_options(-fcf-protection)
    endif()
  endif()

  # The static libraries end up in executables, so they are compiled as
  # for one: -fPIE, not the -fPIC of a shared library, which would keep the
  # compiler from inlining one global function into another. (A test's
  # loadable module keeps the -fPIC that CMake gives it.)
  check_cxx_compiler_flag(-fPIE KLV_HAVE_PIE_CODE)
  check_linker_flag(CXX -pie KLV_HAVE_PIE_LINK)
  if(KLV_HAVE_PIE_CODE AND KLV_HAVE_PIE_LINK)
    set(klv_executable "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
    set(klv_static_library "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>")
    add_compile_options("$<$<OR:${klv_executable},${klv_static_library}>:-fPIE>")
    add_link_options("$<${klv_executable}:-pie>")
  endif()

  check_linker_flag(CXX "LINKER:-z,relro,-z,now" KLV_HAVE_RELRO_NOW)
  if(KLV_HAVE_RELRO_NOW)
    add_link_options("LINKER:-z,relro,-z,now")
  endif()
endif()
