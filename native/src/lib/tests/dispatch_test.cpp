/*
 * Pins down the command table and the argument check that a call's JSON goes through. The
 * parameterised test looks a command up by name, passes the parsed arguments to the check and
 * compares the answer with a whole expected text, or with no error at all. Rewording a message in
 * the checker therefore means changing the rows here too. A last sweep walks the table itself, so
 * a new command with required keys is covered without a row of its own.
 */
#include "src/lib/dispatch.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using lib::json;

TEST(CommandTable, HasTheThirtyFiveCommandsWithFourOnTheMainThread) {
  const auto& table = lib::command_table();
  ASSERT_EQ(table.size(), 35u);
  // A set drops duplicates, so 35 names here beside 35 table entries proves that no two commands
  // share a name.
  std::set<std::string> names;
  std::set<std::string> mainThread;
  for (const auto& c : table) {
    names.emplace(c.name);
    if (c.runs == lib::Runs::MainThread) mainThread.emplace(c.name);
  }
  EXPECT_EQ(names.size(), 35u);
  // The whole set is compared, so the test fails when a command joins the main thread as well as
  // when one leaves it.
  EXPECT_EQ(mainThread, (std::set<std::string>{"read_settings", "update_settings", "install_update_on_exit", "note_unsaved_change"}));
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  EXPECT_NE(lib::find_command("read_text_file"), nullptr);
  EXPECT_EQ(lib::find_command("Read_Text_File"), nullptr);
  // A trailing space must miss too: lookup does not trim what it is given.
  EXPECT_EQ(lib::find_command("read_text_file "), nullptr);
  EXPECT_EQ(lib::find_command("plugin:window|set_title"), nullptr);
  EXPECT_EQ(lib::find_command(""), nullptr);
}

// One call and its expected outcome. The error text is compared in full, including the names of
// the key and the command.
struct ArgCase {
  const char* command;
  const char* args;  // JSON
  const char* error; // nullptr: accepted
  // Rows that leave this out describe a call without a raw body; the two rows ending in true
  // describe one that has it.
  bool hasBody = false;
};

class ArgumentCheck : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentCheck, NamesTheKeyAndTheCommand) {
  const auto& c = GetParam();
  const auto* entry = lib::find_command(c.command);
  // A misspelt command in a row must stop here, since the entry is dereferenced just below.
  ASSERT_NE(entry, nullptr);
  const auto error = lib::check_arguments(*entry, json::parse(c.args), c.hasBody);
  if (c.error) {
    // ASSERT rather than EXPECT, because the next line reads the error's value.
    ASSERT_TRUE(error.has_value()) << c.command << " " << c.args;
    EXPECT_EQ(*error, c.error);
  } else {
    // The streamed value is evaluated only when the expectation fails, and then there is an error
    // to print.
    EXPECT_FALSE(error.has_value()) << *error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentCheck,
    testing::Values(
        ArgCase{"write_text_file", R"({"path":"/a.md","contents":"x"})", nullptr},
        ArgCase{"write_text_file", R"({"path":"/a.md"})", "Command write_text_file is missing its argument contents"},
        ArgCase{"write_text_file", R"({"path":"/a.md","contents":null})", "Command write_text_file is missing its argument contents"},
        ArgCase{"write_text_file", R"({"path":"/a.md","contents":5})", "Argument contents of command write_text_file must be text"},
        // the first failing key in table order is the one named
        ArgCase{"write_text_file", R"({"contents":5})", "Command write_text_file is missing its argument path"},
        ArgCase{"read_settings", R"({})", nullptr},
        ArgCase{"read_settings", R"({"extra":1})", nullptr},
        ArgCase{"update_settings", R"({"patch":[]})", "Argument patch of command update_settings must be an object"},
        ArgCase{"list_files", R"({"extensions":["md","markdown"]})", nullptr},
        ArgCase{"list_files", R"({"extensions":["md",1]})", "Argument extensions of command list_files must be a list of texts"},
        // "text or null" and "flag or null" keys may be absent or null
        ArgCase{"set_window_document", R"({})", nullptr},
        ArgCase{"set_window_document", R"({"path":null})", nullptr},
        ArgCase{"set_window_document", R"({"path":3})", "Argument path of command set_window_document must be text or null"},
        ArgCase{"open_window", R"({})", nullptr},
        ArgCase{"window_start_path", R"({"listening":null})", nullptr},
        ArgCase{"window_start_path", R"({"listening":"yes"})", "Argument listening of command window_start_path must be true, false or null"},
        ArgCase{"check_update", R"({})", "Command check_update is missing its argument startup"},
        ArgCase{"check_update", R"({"startup":1})", "Argument startup of command check_update must be true or false"},
        ArgCase{"pandoc_export", R"({"markdown":"# a","format":"docx","path":"/a.docx"})", nullptr},
        ArgCase{"pandoc_export", R"({"markdown":"# a","format":"pdf","path":"/a.pdf"})", "Argument format of command pandoc_export must be one of docx, odt, epub and latex"},
        ArgCase{"export_pdf", R"({"html":"<p>","path":"/a.pdf","page":{"widthMm":210,"heightMm":297,"marginTopMm":20,"marginRightMm":20,"marginBottomMm":20,"marginLeftMm":20}})", nullptr},
        ArgCase{"export_pdf", R"({"html":"<p>","path":"/a.pdf","page":{"widthMm":210,"heightMm":"297","marginTopMm":20,"marginRightMm":20,"marginBottomMm":20,"marginLeftMm":20}})",
                "Argument page of command export_pdf must be a page with the numbers widthMm, heightMm, marginTopMm, marginRightMm, marginBottomMm and marginLeftMm"},
        // the page may be the six numbers in field order; five, a seventh key or a string fail
        ArgCase{"export_pdf", R"({"html":"<p>","path":"/a.pdf","page":[210,297,20,20,20,20]})", nullptr},
        ArgCase{"export_pdf", R"({"html":"<p>","path":"/a.pdf","page":[210,297,20,20,20]})",
                "Argument page of command export_pdf must be a page with the numbers widthMm, heightMm, marginTopMm, marginRightMm, marginBottomMm and marginLeftMm"},
        ArgCase{"export_pdf", R"({"html":"<p>","path":"/a.pdf","page":{"widthMm":210,"heightMm":297,"marginTopMm":20,"marginRightMm":20,"marginBottomMm":20,"marginLeftMm":20,"scale":1}})",
                "Argument page of command export_pdf must be a page with the numbers widthMm, heightMm, marginTopMm, marginRightMm, marginBottomMm and marginLeftMm"},
        ArgCase{"download_update", R"({"version":"0.2.0","progress":{"__channel":4}})", nullptr},
        ArgCase{"download_update", R"({"version":"0.2.0","progress":4})", "Argument progress of command download_update must be a channel"},
        // read_media answers over the scheme only; write_image reads its body and headers itself
        ArgCase{"read_media", R"({"path":"/a.png"})", nullptr, true},
        ArgCase{"read_media", R"({"path":"/a.png"})", "Command read_media carries raw bytes and must be called through the raw-byte route"},
        ArgCase{"write_image", R"({})", nullptr, true},
        ArgCase{"write_image", R"({})", nullptr}));

// The parameterised rows run under the suite name Table/ArgumentCheck, so this plain suite can use
// the same short name.
TEST(ArgumentCheck, EveryCommandRefusesAMissingRequiredKey) {
  for (const auto& entry : lib::command_table()) {
    for (const auto& a : entry.args) {
      // These two types accept an absent key, as the rows for set_window_document and
      // window_start_path show. Another optional type would have to be skipped here as well, or
      // the sweep would fail on it.
      if (a.type == lib::ArgType::TextOrNull || a.type == lib::ArgType::FlagOrNull) continue;
      // An empty object lacks all keys at once. The body flag is true so that the raw-byte refusal
      // seen in the read_media row cannot stand in for the missing key's error.
      const auto error = lib::check_arguments(entry, json::object(), true);
      ASSERT_TRUE(error.has_value()) << entry.name;
      // Only the command's name is looked for, since with several required keys the message names
      // just the first one in table order.
      EXPECT_NE(error->find(std::string(entry.name)), std::string::npos) << *error;
    }
  }
}

}  // namespace
