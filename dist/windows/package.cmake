# cmake -P: strips the programs into STAGE, then writes ZIP (when given) and MSI.
#   PROGRAMS   the window, kivrtc and the agent (the installer's programs); SIMULATOR the zip's
#   STRIP, WIXL, WXS, VERSION (three numbers), README, LICENSE, ICON
#   SETTINGS   the shipped settings, which the programs read beside themselves
#   SIGN_PFX (optional): every program and the MSI are signed with this certificate and key
#     (osslsigncode, Authenticode with SHA-256); SIGN_PASSWORD_FILE holds the PKCS#12
#     password, SIGN_TIMESTAMP names an RFC 3161 time-stamp server, OSSLSIGNCODE the program.
#     Without SIGN_PFX nothing is signed.
# The product code follows from the version, so that one version always builds the same one.
cmake_minimum_required(VERSION 3.25)

# Signs file in place when a certificate is given. The password comes from its file, never on
# a command line that other users could read.
function(kiv_sign file)
  if(NOT SIGN_PFX)
    return()
  endif()
  set(args sign -pkcs12 ${SIGN_PFX} -h sha256 -n kivRtcUtil)
  if(SIGN_PASSWORD_FILE)
    list(APPEND args -readpass ${SIGN_PASSWORD_FILE})
  endif()
  if(SIGN_TIMESTAMP)
    list(APPEND args -ts ${SIGN_TIMESTAMP})
  endif()
  file(REMOVE ${file}.signed)
  execute_process(COMMAND ${OSSLSIGNCODE} ${args} -in ${file} -out ${file}.signed
    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(failed OR NOT EXISTS ${file}.signed)
    file(REMOVE ${file}.signed)
    message(FATAL_ERROR "osslsigncode cannot sign ${file} with ${SIGN_PFX}:\n${said}")
  endif()
  file(RENAME ${file}.signed ${file})
endfunction()

file(MAKE_DIRECTORY ${STAGE})
set(installed)
foreach(program IN LISTS PROGRAMS SIMULATOR)
  if(program STREQUAL "")
    continue()
  endif()
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} -o ${STAGE}/${name} ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
  kiv_sign(${STAGE}/${name})
  if(NOT program STREQUAL SIMULATOR)
    list(APPEND installed ${STAGE}/${name})
  endif()
endforeach()
configure_file(${README} ${STAGE}/README-windows.txt COPYONLY)
configure_file(${LICENSE} ${STAGE}/LICENSE.txt COPYONLY)
configure_file(${ICON} ${STAGE}/kivRtcUtil.ico COPYONLY)
# In Windows' line ends, for whoever opens it in an older Notepad.
configure_file(${SETTINGS} ${STAGE}/default_settings.ini @ONLY NEWLINE_STYLE CRLF)
list(APPEND installed ${STAGE}/README-windows.txt ${STAGE}/LICENSE.txt ${STAGE}/default_settings.ini)

if(ZIP)
  file(REMOVE ${ZIP})
  set(members)
  foreach(program IN LISTS PROGRAMS SIMULATOR)
    get_filename_component(name ${program} NAME)
    list(APPEND members ${name})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=2026-01-01
      ${members} default_settings.ini README-windows.txt LICENSE.txt
    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${ZIP}")
  endif()
endif()

# The uninstall entry's size, in KiB, of what the installer puts down.
set(bytes 0)
foreach(file IN LISTS installed)
  file(SIZE ${file} size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR kib "(${bytes} + 1023) / 1024")

string(UUID product_code NAMESPACE D51044F4-B485-457D-8FF6-821D8B292CF4
  NAME "kivRtcUtil ${VERSION}" TYPE SHA1 UPPER)
file(REMOVE ${MSI})
# wixl reads the sources relative to where it runs; -a x64: it ignores Package/@Platform.
execute_process(COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D ProductCode=${product_code}
    -D SizeKiB=${kib} -D Files=. -o ${MSI} ${WXS}
  WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed OR NOT EXISTS ${MSI})
  message(FATAL_ERROR "wixl could not build ${MSI}:\n${errors}")
endif()
kiv_sign(${MSI})
