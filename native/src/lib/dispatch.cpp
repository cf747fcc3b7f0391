/*
 * Turns a command call from a page into a C++ call and its result into one answer.
 * dispatch_command finds the command's row in a fixed table and calls run, either at once or as a
 * runtime task. There, a raw body may first become a text argument, then the arguments are checked
 * against the row, and only then does the row's body read them through Invocation. A result goes
 * to the responder as JSON or bytes, and an exception as a rejection with its text. Because bodies
 * rely on that check, a row's argument list and the accessors its body uses must agree.
 */
#include "src/lib/dispatch.h"

#include <future>
#include <utility>

#include "host/paths.h"
#include "src/export/export.h"
#include "src/files/files.h"
#include "src/lib/hooks.h"
#include "src/folders/folders.h"
#include "src/lib/states.h"
#include "src/media/media.h"
#include "src/pandoc/pandoc.h"
#include "src/settings/windows.h"
#include "src/themes/themes.h"

namespace lib {
namespace {

Answer check_update(const Invocation& c) {
  const auto& config = c.app().context().updater;
  return updates::check_update(c.state<UpdateState>(), updater_of(c.app()),
                               updates::updater_configured(config.pubkey, config.endpoints), c.flag("startup"));
}

// Downloads the named version and reports to the page through the channel passed as an argument.
// The callback refers to the local channel, so it must not be kept beyond this call.
Answer download_update(const Invocation& c) {
  const host::Channel progress = c.channel("progress");
  updates::download_update(c.state<UpdateState>(), updater_of(c.app()), updates::running_executable(), c.text("version"),
                           [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                             // A report that cannot be sent is logged and swallowed here, so a
                             // window that went away does not break off the download. With an
                             // unknown length the total is null, as in 4096 bytes of null.
                             try {
                               progress.send({{"downloaded", downloaded}, {"total", total ? json(*total) : json()}});
                             } catch (const std::exception& e) {
                               log_warn("app_lib::updates", std::string("update progress not sent: ") + e.what());
                             }
                           });
  return nullptr;
}

Answer install_update_on_exit(const Invocation& c) {
  host::App& app = c.app();
  updates::install_update_on_exit(c.state<UpdateState>(), c.text("version"), updates::running_executable(),
                                  [&](const std::string& version) {
                                    // The callback tells each document window which version will
                                    // be installed. The catch sits inside the loop, so one window
                                    // that cannot be reached does not keep the notice from the
                                    // rest.
                                    for (const auto& label : app.window_labels()) {
                                      if (!windows::is_document_label(label)) continue;
                                      try {
                                        app.emit_to(label, std::string(updates::kArmedEvent), version);
                                      } catch (const std::exception& e) {
                                        log_warn("app_lib::updates",
                                                 "update notice not sent to window " + label + ": " + e.what());
                                      }
                                    }
                                  });
  return nullptr;
}

// Runs `work` on the blocking pool and waits for its answer; its exception is the caller's.
template <class Work>
json run_blocking(host::App& app, Work work) {
  // Shared between the caller and the worker, because the caller may wake and return while the
  // worker is still inside set_value; the worker's own share keeps the promise alive until it is
  // done.
  auto promise = std::make_shared<std::promise<json>>();
  auto answer = promise->get_future();
  app.runtime().spawn_blocking([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // Blocks this thread until the work ends and throws again what it threw. The commands that come
  // here are therefore marked Task; on the main thread the wait would freeze the windows. Should
  // the pool discard the work unrun, the promise goes with it and get throws instead of waiting
  // forever.
  return answer.get();
}

Answer find_pandoc(const Invocation& c) {
  // Read before the work is queued and captured as a copy, so the worker does not touch the
  // settings state.
  auto configured = settings::setting_value(c.state<SettingsState>(), "pandocPath");
  return run_blocking(c.app(), [configured] { return pandoc::find_pandoc_worker(configured); });
}

Answer pandoc_export(const Invocation& c) {
  // Taken without a test because matches let only its four format names through. A name added
  // there must also be known to format_named.
  const pandoc::Format format = *pandoc::format_named(c.text("format"));
  // The path is checked, and the settings and the window's document are read, on this task. A
  // refused path throws here, before a worker is used.
  std::string target = pandoc::check_export_path(c.text("path"), format);
  auto configured = settings::setting_value(c.state<SettingsState>(), "pandocPath");
  std::string work = host::private_work_folder(c.app().context().identifier, "pandoc");
  auto folder = pandoc::document_folder(c.state<DocumentState>().document_of(c.caller()));
  // Capturing by reference holds only because run_blocking waits: the locals and the call stay
  // alive until the worker is done. The worker has nothing to return, so the page gets null.
  return run_blocking(c.app(), [&] {
    pandoc::pandoc_export_worker(configured, work, folder, format, target, c.text("markdown"));
    return json();
  });
}

// The end of the sentence built by wrong_type, as in "Argument startup of command check_update
// must be true or false". The switch has no default, so a compiler can warn about a kind that was
// added without a text.
const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text: return "text";
    case ArgType::TextOrNull: return "text or null";
    case ArgType::Flag: return "true or false";
    case ArgType::FlagOrNull: return "true, false or null";
    case ArgType::Object: return "an object";
    case ArgType::TextList: return "a list of texts";
    case ArgType::PdfPage: return "a page with the numbers widthMm, heightMm, marginTopMm, marginRightMm, marginBottomMm and marginLeftMm";
    case ArgType::PandocFormat: return "one of docx, odt, epub and latex";
    case ArgType::Channel: return "a channel";
  }
  return "";
}

// Says whether a JSON value that is present fits the declared kind. The conversions in Invocation
// depend on it: a value let through here must be one that the matching accessor can convert.
bool matches(ArgType type, const json& v) {
  switch (type) {
    case ArgType::Text: return v.is_string();
    case ArgType::TextOrNull: return v.is_string() || v.is_null();
    case ArgType::Flag: return v.is_boolean();
    case ArgType::FlagOrNull: return v.is_boolean() || v.is_null();
    case ArgType::Object: return v.is_object();
    case ArgType::TextList:
      // An empty list passes, since no element fails the test.
      if (!v.is_array()) return false;
      for (const auto& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
    // Uses the page reader itself as the test, so a page is accepted exactly when that reader can
    // make something of it.
    case ArgType::PdfPage: return exports::read_pdf_page(v).has_value();
    case ArgType::PandocFormat:
      // These names also stand in the message of type_name, and the two have to change together.
      return v.is_string() && (v == "docx" || v == "odt" || v == "epub" || v == "latex");
    case ArgType::Channel: return host::Channel::is_reference(v);
  }
  return false;
}

// For these two kinds a missing key and an explicit null mean the same, and both reach the body as
// nullopt.
bool may_be_absent(ArgType type) { return type == ArgType::TextOrNull || type == ArgType::FlagOrNull; }

media::FolderSource image_folders_of(const Invocation& c) {
  // The folders are worked out when the media code asks, not when the call starts. The function
  // holds a reference to the invocation, so it must not be used after the command's body has
  // returned.
  return [&c] {
    return media::image_folders_of_window(c.state<DocumentState>(), c.state<SettingsState>(), c.caller(),
                                          c.app().context().identifier);
  };
}

// One row per command: its name, where it runs, its arguments and its body.
const std::vector<CommandEntry>& table() {
  using enum ArgType;
  using R = Runs;
  // Built on the first use and kept for the rest of the program. find_command hands out pointers
  // into it, and a task started by dispatch_command may use one after that function has returned.
  static const std::vector<CommandEntry> commands = {
      // Whole-file reads and writes run off the main thread, so that a large file holds up no window;
      // a write replaces its file in one step, so a read beside it gets the old or the new text whole.
      {"read_text_file", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer { return files::read_text_file(c.text("path")); }},
      // `expected`: the stamp of the version the page checked, which the write replaces only while it is there.
      {"write_text_file", R::Task, {{"path", Text}, {"contents", Text}, {"expected", TextOrNull}}, [](const Invocation& c) -> Answer {
         return files::write_text_file(c.text("path"), c.text("contents"), c.optional_text("expected"));
       }, false, false, "contents"},
      // `known`: a stamp the page holds for the file, so that the answer compares with it.
      {"file_stat", R::Task, {{"path", Text}, {"known", TextOrNull}}, [](const Invocation& c) -> Answer {
         return files::file_stat(c.text("path"), c.optional_text("known"));
       }},
      {"read_settings", R::MainThread, {}, [](const Invocation& c) -> Answer {
         return settings::read_settings(c.state<SettingsState>());
       }},
      {"update_settings", R::MainThread, {{"patch", Object}}, [](const Invocation& c) -> Answer {
         // The patch is applied first, so the theme step that follows is given the settings with
         // the change already made.
         const auto notice = settings::update_settings(c.state<SettingsState>(), c.value("patch"));
         settings::apply_theme_variant(c.app(), c.state<SettingsState>());
         // The window is looked up only when there is a notice, and the notice is dropped if the
         // calling window no longer exists.
         if (host::Window* window = notice ? c.app().window(c.caller()) : nullptr) host::tell_user(*window, *notice);
         return nullptr;
       }},
      {"open_preferences", R::Task, {}, [](const Invocation& c) -> Answer {
         settings::open_preferences(c.app());
         return nullptr;
       }},
      {"list_themes", R::Task, {}, [](const Invocation&) -> Answer { return themes::list_themes(); }},
      {"read_theme", R::Task, {{"name", Text}}, [](const Invocation& c) -> Answer { return themes::read_theme(c.text("name")); }},
      {"open_theme_folder", R::Task, {}, [](const Invocation&) -> Answer {
         themes::open_theme_folder();
         return nullptr;
       }},
      {"set_folder_root", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer {
         return folders::set_folder_root(c.state<FolderState>(), c.caller(), c.text("path"));
       }},
      {"list_folder", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer {
         // The root belongs to the calling window and not to the page's arguments, so each window
         // works below the folder that was set for it. The file commands below get their root in
         // the same way.
         return json(folders::folder_entries(c.state<FolderState>().root_of(c.caller()), c.text("path")));
       }},
      {"list_files", R::Task, {{"extensions", TextList}}, [](const Invocation& c) -> Answer {
         // A walk of a large tree takes a while: it runs on the blocking pool.
         return run_blocking(c.app(), [root = c.state<FolderState>().root_of(c.caller()), extensions = c.text_list("extensions")] {
           return json(folders::collect_files(root, extensions));
         });
       }},
      {"create_file", R::Task, {{"dir", Text}, {"name", Text}}, [](const Invocation& c) -> Answer {
         return folders::create_file_in(c.state<FolderState>().root_of(c.caller()), c.text("dir"), c.text("name"));
       }},
      {"create_folder", R::Task, {{"dir", Text}, {"name", Text}}, [](const Invocation& c) -> Answer {
         return folders::create_folder_in(c.state<FolderState>().root_of(c.caller()), c.text("dir"), c.text("name"));
       }},
      {"rename_path", R::Task, {{"path", Text}, {"newName", Text}}, [](const Invocation& c) -> Answer {
         return folders::rename_entry(c.state<FolderState>().root_of(c.caller()), c.text("path"), c.text("newName"));
       }},
      {"trash_path", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer {
         folders::trash_entry(c.state<FolderState>().root_of(c.caller()), c.text("path"));
         return nullptr;
       }},
      {"read_media", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer {
         return RawBytes{media::read_media(c.text("path")), "application/octet-stream"};
       }, true, true},
      // The headers targetDir and fileName are read by the body itself.
      {"write_image", R::Task, {}, [](const Invocation& c) -> Answer {
         return media::write_image(c.raw_body(), c.headers(), image_folders_of(c));
       }, true, false},
      {"copy_image", R::Task, {{"source", Text}, {"targetDir", Text}, {"fileName", Text}}, [](const Invocation& c) -> Answer {
         return media::copy_image(c.text("source"), c.text("targetDir"), c.text("fileName"), image_folders_of(c));
       }},
      {"user_images_dir", R::Task, {}, [](const Invocation& c) -> Answer {
         return media::user_images_dir(c.app().context().identifier);
       }},
      {"set_window_document", R::Task, {{"path", TextOrNull}}, [](const Invocation& c) -> Answer {
         documents::set_window_document(c.state<DocumentState>(), c.state<WindowState>(), c.caller(),
                                        c.optional_text("path"));
         return nullptr;
       }},
      // The text goes as the request body: a long one is not held up in the page meanwhile.
      {"keep_unsaved_text", R::Task, {{"path", TextOrNull}, {"text", TextOrNull}}, [](const Invocation& c) -> Answer {
         if (c.body_too_long()) c.state<DocumentState>().refuse_unsaved_text(c.caller());
         // The path is checked while the arguments are being evaluated. A path that is not
         // absolute therefore throws before any text is kept, and a null path passes as a text
         // without a document.
         c.state<DocumentState>().keep_unsaved_text(c.caller(), fs_guard::absolute_document_path(c.optional_text("path")),
                                                    c.optional_text("text"));
         return nullptr;
       }, false, false, "text", files::kMaxTextFileBytes},
      // On the main thread, in the order the page sent it: before a loss of the page that follows it.
      {"note_unsaved_change", R::MainThread, {}, [](const Invocation& c) -> Answer {
         c.state<DocumentState>().note_unsaved_change(c.caller());
         return nullptr;
       }},
      {"take_unsaved_text", R::Task, {}, [](const Invocation& c) -> Answer {
         std::optional<documents::KeptText> kept = c.state<DocumentState>().take_unsaved_text(c.caller());
         // With nothing kept the answer is a plain null. A kept text without a document is an
         // object whose path is null, so the page can tell the two apart.
         if (!kept) return nullptr;
         return json{{"path", kept->document ? json(*kept->document) : json()}, {"text", kept->text}};
       }},
      {"window_start_path", R::Task, {{"listening", FlagOrNull}}, [](const Invocation& c) -> Answer {
         return windows::window_start_path(c.app(), c.caller(), c.optional_flag("listening"));
       }},
      {"open_window", R::Task, {{"path", TextOrNull}}, [](const Invocation& c) -> Answer {
         return windows::open_window(c.app(), c.optional_text("path"));
       }},
      {"focus_window_with", R::Task, {{"path", Text}}, [](const Invocation& c) -> Answer {
         return windows::focus_window_with(c.app(), c.caller(), c.text("path"));
       }},
      {"close_all_windows", R::Task, {}, [](const Invocation& c) -> Answer {
         windows::close_all_windows(c.app());
         return nullptr;
       }},
      {"export_pdf", R::Task, {{"html", Text}, {"path", Text}, {"page", PdfPage}, {"sheet", TextOrNull}}, [](const Invocation& c) -> Answer {
         // The page goes on as JSON; its numbers were already tried with read_pdf_page during the
         // argument check.
         exports::export_pdf(c.app(), c.text("html"), c.text("path"), c.value("page"), c.optional_text("sheet"));
         return nullptr;
       }},
      {"print_document", R::Task, {{"html", Text}, {"sheet", TextOrNull}}, [](const Invocation& c) -> Answer {
         exports::print_document(c.app(), c.caller(), c.text("html"), c.optional_text("sheet"));
         return nullptr;
       }},
      {"find_pandoc", R::Task, {}, find_pandoc},
      {"pandoc_export", R::Task, {{"markdown", Text}, {"format", PandocFormat}, {"path", Text}}, pandoc_export},
      {"check_update", R::Task, {{"startup", Flag}}, check_update},
      {"download_update", R::Task, {{"version", Text}, {"progress", Channel}}, download_update},
      {"install_update_on_exit", R::MainThread, {{"version", Text}}, install_update_on_exit},
  };
  return commands;
}

// Gives null for a missing key, so the optional accessors have one case to test instead of two.
// The result is a copy.
json arg_or_null(const host::Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  return it == call.args.end() ? json() : *it;
}

// The type of the result picks the route: bytes go out as they are with their content type,
// anything else as JSON. A body that returns nullptr is answered with null.
void answer(host::Call& call, const CommandEntry& entry, const Answer& result) {
  if (const auto* raw = std::get_if<RawBytes>(&result)) {
    call.responder->resolve_bytes(raw->bytes, raw->contentType);
  } else {
    call.responder->resolve(std::get<json>(result));
  }
}

std::string wrong_type(const CommandEntry& entry, const std::string& key, ArgType type) {
  return "Argument " + key + " of command " + std::string(entry.name) + " must be " + type_name(type);
}

// The body of a raw-byte call taken as the command's text argument, where the command takes one
// so and the call did not send it as a header.
void take_body_text(host::Call& call, const CommandEntry& entry) {
  // An empty body is taken for none: a text that did not come is never written as an empty one.
  if (entry.bodyText.empty() || !call.body || call.body->empty() || !call.args.is_object()) return;
  const std::string key(entry.bodyText);
  // A text sent as a header wins, and the body then stays where it is.
  if (call.args.contains(key)) return;
  call.args[key] = std::move(*call.body);
  // Emptied so that the call no longer counts as carrying a body in the check that follows.
  call.body.reset();
}

// The text arguments of a raw-byte call came as bytes (percent-decoded headers, or the body): the
// first one that is not UTF-8 is refused as not being text. Texts of a JSON call are UTF-8 already.
std::optional<std::string> check_raw_texts(const host::Call& call, const CommandEntry& entry) {
  for (const auto& a : entry.args) {
    if (a.type != ArgType::Text && a.type != ArgType::TextOrNull) continue;
    const std::string key(a.key);
    // A missing or non-text argument is passed over here, because check_arguments reports it with
    // the fitting message.
    if (!call.args.contains(key) || !call.args[key].is_string()) continue;
    if (!files::is_valid_utf8(call.args[key].get_ref<const std::string&>())) return wrong_type(entry, key, a.type);
  }
  return std::nullopt;
}

// Checks the arguments, runs the body and answers once; never throws.
void run(host::Call& call, const CommandEntry& entry) {
  // Has to be read before take_body_text, which empties the body it uses. Read afterwards, such a
  // call would look like a JSON call and its text would skip the UTF-8 check.
  const bool raw = call.body.has_value();
  take_body_text(call, entry);
  if (auto error = raw ? check_raw_texts(call, entry) : std::nullopt) {
    call.responder->reject(*error);
    return;
  }
  // Asks for the body again instead of using raw, since the body may have become an argument in
  // between.
  if (auto error = check_arguments(entry, call.args, call.body.has_value())) {
    call.responder->reject(*error);
    return;
  }
  try {
    // The body runs inside the try, so whatever standard exception it throws becomes a rejection
    // with the exception's text.
    answer(call, entry, entry.body(Invocation(call)));
  } catch (const host::CommandError& e) {
    call.responder->reject(e.what());
  } catch (const std::exception& e) {
    call.responder->reject(e.what());
  }
}

}  // namespace

// Throws when the key is missing or holds another type, which the argument check rules out for a
// key the row lists as Text. The same holds for the other accessors that use at.
std::string Invocation::text(std::string_view key) const { return call_.args.at(std::string(key)).get<std::string>(); }

std::optional<std::string> Invocation::optional_text(std::string_view key) const {
  json v = arg_or_null(call_, key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

bool Invocation::flag(std::string_view key) const { return call_.args.at(std::string(key)).get<bool>(); }

std::optional<bool> Invocation::optional_flag(std::string_view key) const {
  json v = arg_or_null(call_, key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

// Refers into the call's own arguments, so it is valid only as long as they are.
const json& Invocation::value(std::string_view key) const { return call_.args.at(std::string(key)); }

std::vector<std::string> Invocation::text_list(std::string_view key) const {
  return call_.args.at(std::string(key)).get<std::vector<std::string>>();
}

host::Channel Invocation::channel(std::string_view key) const {
  // The page sends a channel as an object with its number under "__channel". The new channel is
  // bound to the calling window, so the messages go to the page that asked.
  return host::Channel(call_.app, call_.window, call_.args.at(std::string(key))["__channel"].get<std::int64_t>());
}

const std::vector<CommandEntry>& command_table() { return table(); }

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& c : table()) names.emplace_back(c.name);
  return names;
}

// Compares exact names from the top of the table and gives nullptr for an unknown one.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& c : table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Returns the first error in the order of the row's arguments, or nullopt when all fit. Arguments
// that the row does not name are ignored.
std::optional<std::string> check_arguments(const CommandEntry& entry, const json& args, bool hasBody) {
  const std::string command(entry.name);
  for (const auto& a : entry.args) {
    const std::string key(a.key);
    const bool present = args.is_object() && args.contains(key);
    // Presence is tested first because reading a missing key of a constant JSON object is
    // undefined. A null for a required argument counts as missing: for read_text_file, a path of
    // null gives "is missing its argument path", while a path of 5 goes on to matches and gives
    // "must be text".
    if (!present || (args[key].is_null() && !may_be_absent(a.type))) {
      if (may_be_absent(a.type)) continue;
      return "Command " + command + " is missing its argument " + key;
    }
    if (!matches(a.type, args[key])) return wrong_type(entry, key, a.type);
  }
  // A raw request without its body is the body's own error.
  if (entry.rawAnswer && !hasBody) {
    return "Command " + command + " carries raw bytes and must be called through the raw-byte route";
  }
  return std::nullopt;
}

// False means that the name is unknown and nothing has been answered, so the caller still has to
// answer. True means that run has answered or will do so.
bool dispatch_command(host::Call& call) {
  const CommandEntry* entry = find_command(call.cmd);
  if (!entry) return false;
  if (entry->runs == Runs::MainThread) {
    // Runs on the calling thread and answers before returning, which keeps such commands in the
    // order of their calls. That thread has to be the main one for the rows that ask for it.
    run(call, *entry);
  } else {
    // The task gets its own copy of the call, since the caller's may be gone by the time it runs.
    // It is mutable because run may move the body out of that copy. Tasks can overtake one
    // another, so a command that depends on order cannot be one.
    call.app->runtime().spawn([call, entry]() mutable { run(call, *entry); });
  }
  return true;
}

}  // namespace lib
