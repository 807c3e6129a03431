// Command bodies of the store client.
#ifndef KESTROVA_STORE_STORE_COMMANDS_H_
#define KESTROVA_STORE_STORE_COMMANDS_H_

#include <string>

#include "bridge/app_handle.h"
#include "core/result.h"
#include "packs/install_result.h"
#include "store/catalog.h"

namespace kv {

// store_catalog: fetches and reads the store's catalog.
Result<Catalog> store_catalog();

// install_store_pack: downloads `download`, verifies its SHA-256 and
// installs it, reporting under `key` ("download", then "install").
Result<InstallResult> install_store_pack(const AppPtr& app,
                                         const std::string& id,
                                         const CatalogDownload& download,
                                         const std::string& key);

}  // namespace kv

#endif  // KESTROVA_STORE_STORE_COMMANDS_H_
