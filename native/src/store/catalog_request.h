// The store's catalog request: its address and the request itself.
#ifndef KESTROVA_STORE_CATALOG_REQUEST_H_
#define KESTROVA_STORE_CATALOG_REQUEST_H_

#include <optional>
#include <string>

#include "core/result.h"
#include "store/catalog.h"
#include "store/http_agent.h"

namespace kv {

// The store's API base when neither KV_CATALOG_URL nor KV_API_BASE counts:
// an https address whose path is "/api/v1", fixed by the build setting
// KV_DEFAULT_API_BASE.
extern const char DEFAULT_API_BASE[];

// The value of environment variable `name` when it counts: set, valid
// UTF-8 and not empty after trimming White_Space. The value is returned as
// stored, untrimmed.
std::optional<std::string> env_value_that_counts(const char* name);

// The catalog's address: KV_CATALOG_URL as it stands when it counts (the
// account record is then not read); else KV_API_BASE (or DEFAULT_API_BASE)
// without its trailing "/"s, then "/extensions/kestrova/packs", then, when
// the account record holds a key that counts, "?license_key=" and the
// escaped trimmed key and "&machine_id=" and the escaped machine id.
std::string catalog_address();

// The body of store_catalog with a given client (tests shorten its
// time-outs): checks the address, sends GET with "Accept:
// application/json", reads the answer as it arrives (at most
// kMaxCatalogBytes of it, within the bounds of read_catalog), drops packs
// whose id is not a valid pack id and names nameless packs after their id.
Result<Catalog> store_catalog(const HttpAgent& agent);

}  // namespace kv

#endif  // KESTROVA_STORE_CATALOG_REQUEST_H_
