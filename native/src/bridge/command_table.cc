// The fifteen commands of the page. Each row decodes its arguments, runs its
// body and turns the body's Result into the page's answer; this is the only
// place where that happens.
#include "bridge/command_table.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "bridge/blocking_pool.h"
#include "bridge/dialogs.h"
#include "bridge/events.h"
#include "bridge/folders.h"
#include "bridge/shown_path.h"
#include "core/json_decode.h"
#include "core/json_writer.h"
#include "core/process.h"
#include "core/system_handlers.h"
#include "packs/pack_commands.h"
#include "product/product_commands.h"
#include "store/account_info.h"
#include "store/store_commands.h"

namespace kv {
namespace {

// A command's answer: the resolved JSON text, or the rejection message.
using Answer = Result<std::string>;

// Reads the call's arguments by key, in the order a row asks for them.
class Args {
 public:
  Args(std::string_view command, const JsonValue& args)
      : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const {
    return field<std::string>(key, decode_text);
  }
  Result<CatalogDownload> download(std::string_view key) const {
    return field<CatalogDownload>(key, read_catalog_download);
  }

 private:
  template <class T>
  Result<T> field(std::string_view key,
                  const std::function<Result<T>(JsonReader&)>& decode) const {
    const JsonValue* value = args_.find(key);
    std::string prefix = "invalid args `" + std::string(key) +
                         "` for command `" + std::string(command_) + "`: ";
    if (!value)
      return Fail(prefix + "command " + std::string(command_) +
                  " missing required key " + std::string(key));
    Result<T> decoded = decode_value<T>(*value, decode);
    if (!decoded) return Fail(prefix + decoded.error());
    return decoded;
  }

  std::string_view command_;
  const JsonValue& args_;
};

// The JSON text of a value written by `write`.
template <class T, class Write>
std::string json_of(const T& value, Write write) {
  JsonWriter w;
  write(value, w);
  return w.take();
}

template <class T, class Write>
Answer answer(Result<T> result, Write write) {
  if (!result) return Fail(std::move(result).error());
  return json_of(*result, write);
}

Answer answer_null(Result<void> result) {
  if (!result) return Fail(std::move(result).error());
  return std::string("null");
}

std::string bool_json(bool b) { return b ? "true" : "false"; }

void write_pack_list(const std::vector<PackInfo>& packs, JsonWriter& w) {
  w.begin_array();
  for (const auto& p : packs) serialize_pack_info(p, w);
  w.end_array();
}

// A command whose task runs on the blocking pool: it decodes its arguments
// there and answers when its body ends.
using AsyncRow = std::function<Answer(const AppPtr& app, const Args& args)>;

const std::unordered_map<std::string_view, AsyncRow>& async_rows() {
  static const auto* rows = new std::unordered_map<std::string_view, AsyncRow>{
      {"product_state",
       [](const AppPtr&, const Args&) -> Answer {
         return json_of(run_blocking(product_state), serialize_product_state);
       }},
      {"install_product",
       [](const AppPtr& app, const Args&) -> Answer {
         return answer_null(run_blocking([&] { return install_product(app); }));
       }},
      {"list_packs",
       [](const AppPtr&, const Args&) -> Answer {
         return json_of(run_blocking(list_packs), write_pack_list);
       }},
      // The page's path is found again first: a name it was shown with
      // U+FFFD names no file as it stands.
      {"inspect_pack",
       [](const AppPtr&, const Args& args) -> Answer {
         KV_ASSIGN_OR_RETURN(std::string shown, args.text("path"));
         return answer(run_blocking([&]() -> Result<PackInfo> {
                         KV_ASSIGN_OR_RETURN(std::string path,
                                             find_shown_path(shown));
                         return inspect_pack(path);
                       }),
                       serialize_pack_info);
       }},
      {"install_pack",
       [](const AppPtr& app, const Args& args) -> Answer {
         KV_ASSIGN_OR_RETURN(std::string shown, args.text("path"));
         KV_ASSIGN_OR_RETURN(std::string key, args.text("key"));
         return answer(run_blocking([&]() -> Result<InstallResult> {
                         KV_ASSIGN_OR_RETURN(std::string path,
                                             find_shown_path(shown));
                         return install_pack(app, path, key);
                       }),
                       serialize_install_result);
       }},
      {"delete_pack",
       [](const AppPtr&, const Args& args) -> Answer {
         KV_ASSIGN_OR_RETURN(std::string id, args.text("id"));
         return answer_null(run_blocking([&] { return delete_pack(id); }));
       }},
      {"store_catalog",
       [](const AppPtr&, const Args&) -> Answer {
         return answer(run_blocking(store_catalog), serialize_catalog);
       }},
      {"install_store_pack",
       [](const AppPtr& app, const Args& args) -> Answer {
         KV_ASSIGN_OR_RETURN(std::string id, args.text("id"));
         KV_ASSIGN_OR_RETURN(CatalogDownload download,
                             args.download("download"));
         KV_ASSIGN_OR_RETURN(std::string key, args.text("key"));
         return answer(run_blocking([&] {
                         return install_store_pack(app, id, download, key);
                       }),
                       serialize_install_result);
       }},
      {"account_info",
       [](const AppPtr&, const Args&) -> Answer {
         return json_of(run_blocking(account_info), serialize_account_info);
       }},
      {"pick_packs",
       [](const AppPtr& app, const Args&) -> Answer {
         return json_string_array(
             run_blocking([&] { return pick_packs(*app); }));
       }},
      {"ae_running",
       [](const AppPtr&, const Args&) -> Answer {
         return bool_json(run_blocking(is_ae_running));
       }},
      {"confirm",
       [](const AppPtr& app, const Args& args) -> Answer {
         KV_ASSIGN_OR_RETURN(std::string title, args.text("title"));
         KV_ASSIGN_OR_RETURN(std::string message, args.text("message"));
         KV_ASSIGN_OR_RETURN(std::string ok, args.text("ok"));
         return bool_json(
             run_blocking([&] { return confirm(*app, title, message, ok); }));
       }},
  };
  return *rows;
}

// The quick commands, answered at once on the UI thread.
Answer startup_files(const CommandContext& ctx) {
  return json_string_array(ctx.startup_files->take());
}

Answer open_url(const Args& args) {
  KV_ASSIGN_OR_RETURN(std::string url, args.text("url"));
  // Only web addresses reach the system's handler: anything else (file:,
  // mailto:, a program path) is never opened from the page.
  if (url.starts_with("https://") || url.starts_with("http://"))
    start_detached(url_opener(url));
  return std::string("null");
}

Answer open_packs_folder() {
  std::filesystem::path dir = packs_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  start_detached(folder_opener(dir));
  return std::string("null");
}

void respond(Responder& responder, Answer answer) {
  if (answer)
    responder.resolve(std::move(*answer));
  else
    responder.reject(json_quote(answer.error()));
}

}  // namespace

std::string command_not_found(const std::string& name) {
  return json_quote("Command " + name + " not found");
}

bool invoke_handler(const CommandContext& ctx, CommandCall& call) {
  const std::string& name = call.name;
  if (name == "startup_files") {
    respond(*call.responder, startup_files(ctx));
    return true;
  }
  if (name == "open_url") {
    respond(*call.responder, open_url(Args(name, call.args)));
    return true;
  }
  if (name == "open_packs_folder") {
    respond(*call.responder, open_packs_folder());
    return true;
  }
  auto row = async_rows().find(name);
  if (row == async_rows().end()) return false;
  // The task owns the whole call from here and answers it itself.
  spawn_blocking(
      [app = ctx.app, row = &row->second, name = std::move(call.name),
       args = std::move(call.args),
       responder = std::shared_ptr<Responder>(std::move(call.responder))]() {
        respond(*responder, (*row)(app, Args(name, args)));
      });
  return true;
}

}  // namespace kv
