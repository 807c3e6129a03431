// Who is signed in, as the panel recorded it.
#ifndef KESTROVA_STORE_ACCOUNT_INFO_H_
#define KESTROVA_STORE_ACCOUNT_INFO_H_

#include <string>

#include "core/json_writer.h"

namespace kv {

struct AccountInfo {
  bool signedIn = false;
  std::string name;
  std::string email;
  std::string keyHint;
};

// Writes {"signedIn","name","email","keyHint"}.
void serialize_account_info(const AccountInfo& info, JsonWriter& w);

// account_info: reads the account record afresh; never fails.
AccountInfo account_info();

}  // namespace kv

#endif  // KESTROVA_STORE_ACCOUNT_INFO_H_
