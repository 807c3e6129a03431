# The pack library's platform files: folder walks and unpacking relative to
# open folders, reading small files, the lock files of jobs, and the swap.
file(GLOB KV_PACKS_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${KV_SRC}/packs/${KV_CORE_PLATFORM}/*.cc)
target_sources(kv_native PRIVATE ${KV_PACKS_PLATFORM_SOURCES})
