// Command bodies of the product installer.
#ifndef KESTROVA_PRODUCT_PRODUCT_COMMANDS_H_
#define KESTROVA_PRODUCT_PRODUCT_COMMANDS_H_

#include "bridge/app_handle.h"
#include "core/result.h"
#include "product/product_state.h"

namespace kv {

// product_state: the extension's state; never fails.
ProductState product_state();

// ae_running: whether After Effects runs; every failure answers false.
bool is_ae_running();

// install_product: runs the release's install.ps1, streaming its output
// lines as "install-log" events.
Result<void> install_product(const AppPtr& app);

}  // namespace kv

#endif  // KESTROVA_PRODUCT_PRODUCT_COMMANDS_H_
