# Installs the build into a scratch prefix and checks that the converter
# program, its help book and the libraries it needs land there, and that the
# installed program binds the installed engine library.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(prefix ${WORK_DIR}/prefix)
foreach(file bin/fmconv share/fmconv/fmconv.htb ${LIBDIR}/libnep.so ${LIBDIR}/libvimo.so ${LIBDIR}/libkelocoder.so)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The book is a zip archive holding its project, contents and pages.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${prefix}/share/fmconv/fmconv.htb
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
if(rc)
  message(FATAL_ERROR "the help book is no archive")
endif()
foreach(member fmconv.hhp fmconv.hhc start.html)
  if(NOT listing MATCHES "(^|\n)${member}(\n|$)")
    message(FATAL_ERROR "the help book lacks ${member}: ${listing}")
  endif()
endforeach()

# Started from the prefix, the program finds libnep there, not in the build.
execute_process(COMMAND ldd ${prefix}/bin/fmconv RESULT_VARIABLE rc OUTPUT_VARIABLE libs)
string(REGEX MATCH "libnep\\.so[^\n]*=> ([^ \n]*)" found "${libs}")
if(rc OR NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "the installed program does not find libnep:\n${libs}")
endif()
file(REAL_PATH ${CMAKE_MATCH_1} bound)
file(REAL_PATH ${prefix} real_prefix)
string(FIND "${bound}" "${real_prefix}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "the installed program binds ${bound}, not the installed library")
endif()
