# Configuration values of the build, shared by the updater and the update
# service. Distributors set their own with -D on the cmake command line.
set(PELORA_GUID_STABLE "{57311AB9-EBCF-48E0-B67A-E7C1659C24F7}" CACHE STRING "Application GUID, stable channel")
set(PELORA_GUID_BETA   "{593A6EE8-1BDB-46A3-A02F-B52EEB117454}" CACHE STRING "Application GUID, beta channel")
set(PELORA_GUID_DEV    "{CEB9F38F-854C-4900-B3FB-103A0826A856}" CACHE STRING "Application GUID, dev channel")
set(PELORA_GUID_CANARY "{1FEB3AF2-8439-4B33-8B50-F2AE0D07BDDB}" CACHE STRING "Application GUID, canary channel")
set(PELORA_HOST_STABLE "update.pelora.ostrel.example"        CACHE STRING "Update-check host, stable channel")
set(PELORA_HOST_BETA   "beta.update.pelora.ostrel.example"   CACHE STRING "Update-check host, beta channel")
set(PELORA_HOST_DEV    "dev.update.pelora.ostrel.example"    CACHE STRING "Update-check host, dev channel")
set(PELORA_HOST_CANARY "canary.update.pelora.ostrel.example" CACHE STRING "Update-check host, canary channel")
set(PELORA_UPDATER_LAUNCH_MARKER "PeloraUpdLaunch-NugOUg6Il8sT" CACHE STRING
  "First argument the update service passes to the updater (28 characters)")

# CMake's regular expressions have no {n} repetition.
string(REPEAT "[0-9A-F]" 4 _h4)
string(REPEAT "[0-9A-F]" 8 _h8)
string(REPEAT "[0-9A-F]" 12 _h12)
set(_guid_form "^[{]${_h8}-${_h4}-${_h4}-${_h4}-${_h12}[}]$")
foreach(channel STABLE BETA DEV CANARY)
  if(NOT PELORA_GUID_${channel} MATCHES "${_guid_form}")
    message(FATAL_ERROR "PELORA_GUID_${channel} must be a GUID in registry form, upper case")
  endif()
  if(NOT PELORA_HOST_${channel} MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "PELORA_HOST_${channel} must be a host name")
  endif()
  foreach(other STABLE BETA DEV CANARY)
    if(NOT channel STREQUAL other)
      if(PELORA_GUID_${channel} STREQUAL PELORA_GUID_${other} OR
         PELORA_HOST_${channel} STREQUAL PELORA_HOST_${other})
        message(FATAL_ERROR "channels ${channel} and ${other} share a GUID or a host")
      endif()
    endif()
  endforeach()
endforeach()
string(LENGTH "${PELORA_UPDATER_LAUNCH_MARKER}" _marker_length)
if(NOT _marker_length EQUAL 28 OR NOT PELORA_UPDATER_LAUNCH_MARKER MATCHES "^[!-~]+$")
  message(FATAL_ERROR "PELORA_UPDATER_LAUNCH_MARKER must be 28 printable characters")
endif()

configure_file("${PROJECT_SOURCE_DIR}/cmake/pelora_build_config.h.in"
               "${PROJECT_BINARY_DIR}/generated/pelora_build_config.h" @ONLY)
