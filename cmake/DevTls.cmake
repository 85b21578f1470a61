# The dev backend serves recordings over TLS with a certificate of its own,
# made once per build folder, whether or not the build has its tests: the
# backend is built (and started by scripts/run) either way. Only builds for
# the dev backend, a loopback origin, trust it: the player's extra CA file is
# empty for any other backend origin.
set(VELMORIX_DEV_TLS_DIR ${CMAKE_BINARY_DIR}/devbackend-tls)
set(VELMORIX_DEV_TLS_CERT ${VELMORIX_DEV_TLS_DIR}/cert.pem)
set(VELMORIX_DEV_TLS_KEY ${VELMORIX_DEV_TLS_DIR}/key.pem)
if(NOT EXISTS ${VELMORIX_DEV_TLS_CERT})
  find_program(OPENSSL_PROGRAM openssl)
  if(OPENSSL_PROGRAM)
    file(MAKE_DIRECTORY ${VELMORIX_DEV_TLS_DIR})
    execute_process(
      COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1
              -nodes -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
              -keyout ${VELMORIX_DEV_TLS_KEY} -out ${VELMORIX_DEV_TLS_CERT}
      RESULT_VARIABLE dev_tls_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT dev_tls_result EQUAL 0)
      file(REMOVE ${VELMORIX_DEV_TLS_CERT} ${VELMORIX_DEV_TLS_KEY})
    endif()
  endif()
endif()

set(VELMORIX_MEDIA_CA_FILE "" CACHE STRING
    "Extra CA certificate the recording player trusts; empty: the system's only")
set(VELMORIX_MEDIA_CA "${VELMORIX_MEDIA_CA_FILE}")
if(VELMORIX_MEDIA_CA STREQUAL "" AND VELMORIX_API_BASE_URL MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$"
   AND EXISTS ${VELMORIX_DEV_TLS_CERT})
  set(VELMORIX_MEDIA_CA ${VELMORIX_DEV_TLS_CERT})
endif()
