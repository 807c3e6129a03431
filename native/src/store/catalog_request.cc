#include "store/catalog_request.h"

#include <string_view>

#include "core/environment.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "packs/pack_id.h"
#include "store/license_file.h"
#include "store/store_commands.h"
#include "store/store_url.h"

namespace kv {
namespace {

constexpr std::string_view kProductSlug = "kestrova";
constexpr char kUnreadable[] = "The store sent an unreadable catalog: ";

}  // namespace

std::optional<std::string> env_value_that_counts(const char* name) {
  std::optional<std::string> raw = env_text(name);
  if (!raw) return std::nullopt;
  std::string_view value(*raw);
  if (!is_valid_utf8(value) || trim_white_space(value).empty())
    return std::nullopt;
  return std::string(value);
}

std::string catalog_address() {
  if (auto whole = env_value_that_counts("KV_CATALOG_URL")) return *whole;
  std::string base =
      env_value_that_counts("KV_API_BASE").value_or(DEFAULT_API_BASE);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string address =
      base + "/extensions/" + std::string(kProductSlug) + "/packs";
  // The account travels only in the query, so that the store can mark what
  // the account owns; a base that holds a "?" already gets it unchanged.
  if (std::optional<JsonValue> record = read_license_file()) {
    if (std::optional<std::string> key = license_key(*record)) {
      address += "?license_key=" + query_escape(*key) +
                 "&machine_id=" + query_escape(read_machine_id());
    }
  }
  return address;
}

Result<Catalog> store_catalog(const HttpAgent& agent) {
  std::string address = catalog_address();
  if (!is_allowed_store_url(address))
    return Fail("The store address must use https");

  const std::string headers[] = {"Accept: application/json"};
  auto response = http_get(agent, address, headers);
  if (!response) {
    if (response.error().kind == HttpFailure::kRefusedRedirect)
      return Fail(
          "The pack store sent the catalog request to an address it may not "
          "use.");
    return Fail("Can't reach the pack store. Check the internet connection.");
  }
  long status = (*response)->status();
  if (status == 404) return Fail("The Kestrova pack store is not open yet.");
  if (status >= 400)
    return Fail("The pack store answered " + std::to_string(status) + ".");

  // Counted here, not by the HTTP client, so that the bound holds whichever
  // client delivers the body.
  CappedSource body(**response, kMaxCatalogBytes,
                    "the catalog is longer than " +
                        std::to_string(kMaxCatalogBytes) + " bytes");
  JsonReader reader(body);
  Result<Catalog> catalog = read_catalog(reader);
  if (!catalog) {
    // A silent server is told in the client's own words, without a JSON
    // position.
    if (std::optional<std::string> timeout = (*response)->timeout_text())
      return Fail(kUnreadable + *timeout);
    return Fail(kUnreadable + std::string("Failed to read JSON: ") +
                catalog.error());
  }

  std::erase_if(catalog->packs,
                [](const CatalogPack& p) { return !is_valid_pack_id(p.id); });
  for (CatalogPack& p : catalog->packs)
    if (p.name.empty()) p.name = p.id;
  return catalog;
}

Result<Catalog> store_catalog() { return store_catalog(http_agent()); }

}  // namespace kv
