# Build steps of the store client: the root certificates it trusts and the
# store's default address, both fixed when the program is built.

set(KV_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the root certificates built into the store client (Debian's ca-certificates: the Mozilla root set)")
set(KV_DEFAULT_API_BASE "https://store.kestrova.com/api/v1" CACHE STRING
    "The store's API base used when KV_API_BASE and KV_CATALOG_URL are not set (https, path /api/v1)")

if(NOT EXISTS "${KV_CA_BUNDLE}")
  message(FATAL_ERROR "KV_CA_BUNDLE: ${KV_CA_BUNDLE} not found (install ca-certificates)")
endif()
if(NOT KV_DEFAULT_API_BASE MATCHES "^https://[A-Za-z0-9.:-]+/api/v1$")
  message(FATAL_ERROR
    "KV_DEFAULT_API_BASE must be https://<host>/api/v1, not \"${KV_DEFAULT_API_BASE}\"")
endif()

set(KV_STORE_GENERATED ${CMAKE_BINARY_DIR}/generated/store)
file(MAKE_DIRECTORY ${KV_STORE_GENERATED})

add_custom_command(
  OUTPUT ${KV_STORE_GENERATED}/ca_bundle_data.cc
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KV_CA_BUNDLE}
          -DOUTPUT=${KV_STORE_GENERATED}/ca_bundle_data.cc -DNAME=ca_bundle
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake
  DEPENDS ${KV_CA_BUNDLE} ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake
  COMMENT "Embedding the root certificates ${KV_CA_BUNDLE}"
  VERBATIM)

configure_file(${CMAKE_CURRENT_LIST_DIR}/default_api_base.cc.in
               ${KV_STORE_GENERATED}/default_api_base.cc @ONLY)

target_sources(kv_native PRIVATE
  ${KV_STORE_GENERATED}/ca_bundle_data.cc
  ${KV_STORE_GENERATED}/default_api_base.cc)
