// The root certificates that the store client trusts, built into the
// program.
#ifndef KESTROVA_STORE_CA_BUNDLE_H_
#define KESTROVA_STORE_CA_BUNDLE_H_

#include <string_view>

namespace kv {

// The Mozilla root set as PEM text, embedded when the program is built (so
// the system's certificate store is never consulted). Lives for the whole
// run.
std::string_view ca_bundle();

}  // namespace kv

#endif  // KESTROVA_STORE_CA_BUNDLE_H_
