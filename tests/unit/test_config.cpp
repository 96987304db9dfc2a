// Configuration, paths and log: where files go, how the map is loaded and written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/config.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/utf8.h"
#include "kb/knowledge.h"
#include "support/temp_dir.h"

using namespace orvik;
using orvik::test::read_file;
using orvik::test::TempDir;
using orvik::test::write_file;

namespace {

// Runs the path, configuration and log code against temporary folders and inspects the files it
// leaves. EnvGuard sets an environment variable for one scope and puts the former state back at
// the end, which keeps redirected folders from leaking into other tests. The order of calls
// matters: set the variable, then run init_paths(), then load, save or log. The guard does not
// recompute the paths when it ends, so a test that needs them calls init_paths() itself.
struct EnvGuard {
  std::string name;
  std::string old;
  bool had;
  // had is taken before setenv() runs and kept apart from old, since a variable that was unset
  // must be removed again, not left set to an empty text.
  EnvGuard(const std::string& n, const std::string& v) : name(n), had(std::getenv(n.c_str()) != nullptr) {
    if (had) old = std::getenv(n.c_str());
    ::setenv(n.c_str(), v.c_str(), 1);
  }
  ~EnvGuard() {
    if (had) ::setenv(name.c_str(), old.c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(Paths, WritableProgramFolderHoldsConfigAndLog) {
  TempDir home;
  EnvGuard g("ORVIK_SOLVER_HOME", home.path());
  init_paths();
  EXPECT_EQ(paths().app_dir, home.path());
  EXPECT_EQ(paths().cfg_path, home.file("config.json"));
  EXPECT_EQ(paths().log_path, home.file("orvik_solver.log"));
}

TEST(Paths, ReadOnlyProgramFolderFallsBackToPerUserFolder) {
  TempDir home, user;
  ::chmod(home.path().c_str(), 0555);
  EnvGuard g1("ORVIK_SOLVER_HOME", home.path());
  // The two folders below the user folder do not exist yet, so the fallback has to create them.
  EnvGuard g2("APPDATA", user.path() + "/deep/er");
  init_paths();
  const std::string dir = user.path() + "/deep/er/OrvikSolver";
  EXPECT_EQ(paths().cfg_path, dir + "/config.json");
  EXPECT_EQ(paths().log_path, dir + "/orvik_solver.log");
  EXPECT_TRUE(std::filesystem::is_directory(dir));  // created with its parents
  // Both default destinations are used for real here, so the test shows that the chosen folder can
  // be written, not just that the path was computed.
  load_cfg();
  log("проба");
  EXPECT_TRUE(std::filesystem::exists(dir + "/config.json"));
  EXPECT_NE(read_file(dir + "/orvik_solver.log").find("проба"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.file("config.json")));
  ::chmod(home.path().c_str(), 0755);
}

TEST(Paths, WithoutAppDataTheHomeFolderIsUsed) {
  TempDir fake_home;
  EnvGuard g1("HOME", fake_home.path());
  ::unsetenv("APPDATA");
  // user_data_dir() reads the environment itself, so init_paths() is not needed.
  EXPECT_EQ(user_data_dir(), fake_home.path() + "/OrvikSolver");
}

TEST(Paths, ResourceLooksInBundleThenProgramAssets) {
  TempDir home;
  std::filesystem::create_directories(home.path() + "/assets/icons");
  write_file(home.path() + "/assets/icons/logo.png", "x");
  EnvGuard g("ORVIK_SOLVER_HOME", home.path());
  init_paths();
  // value_or() turns a missing resource into an ordinary mismatch instead of an access to an empty
  // optional.
  EXPECT_EQ(resource({"icons", "logo.png"}).value_or(""), home.path() + "/assets/icons/logo.png");
  EXPECT_FALSE(resource({"nothing.png"}).has_value());
  EXPECT_FALSE(resource({"icons"}).has_value());  // a folder is not a file
}

// A development build with its program folder moved elsewhere still finds what the source tree
// bundles, as the package does: the logos and the course materials, the own folder's files winning.
TEST(Paths, DevelopmentBuildBundlesTheSourceTree) {
#ifndef ORVIK_FROZEN
  TempDir home;
  std::filesystem::create_directories(home.path() + "/knowledge");
  const std::string bundle_env = std::getenv("ORVIK_SOLVER_BUNDLE") ? std::getenv("ORVIK_SOLVER_BUNDLE") : "";
  ::unsetenv("ORVIK_SOLVER_BUNDLE");
  {
    EnvGuard g("ORVIK_SOLVER_HOME", home.path());
    init_paths();
    // With no bundle variable set, a development build takes the source tree as its bundle,
    // although the program folder has been moved.
    EXPECT_EQ(paths().bundle_dir, ORVIK_SOURCE_DIR);
    EXPECT_EQ(resource({"logo.png"}).value_or(""), std::string(ORVIK_SOURCE_DIR) + "/assets/logo.png");
    // The bundled folder comes first and the program folder's own one second.
    EXPECT_EQ(Knowledge::dirs(), (std::vector<std::string>{std::string(ORVIK_SOURCE_DIR) + "/knowledge",
                                                          home.path() + "/knowledge"}));
    EnvGuard none("ORVIK_SOLVER_BUNDLE", "");
    // Needed again after the variable changes, because the bundle folder is worked out in
    // init_paths().
    init_paths();
    EXPECT_EQ(Knowledge::dirs(), std::vector<std::string>{home.path() + "/knowledge"});
  }
  // Without a moved program folder the two are one folder, listed once.
  init_paths();
  EXPECT_EQ(Knowledge::dirs(), std::vector<std::string>{std::string(ORVIK_SOURCE_DIR) + "/knowledge"});
  ::setenv("ORVIK_SOLVER_BUNDLE", bundle_env.c_str(), 1);
#endif
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable must point at the temporary folder before init_paths() runs, or the tests would
    // load and save the configuration in the real program folder.
    guard_ = std::make_unique<EnvGuard>("ORVIK_SOLVER_HOME", dir_.path());
    init_paths();
  }
  std::string cfg_path() const { return dir_.file("config.json"); }
  TempDir dir_;
  // Declared after dir_ and so destroyed before it: the variable is restored while the folder
  // object still exists. The pointer allows creation in SetUp(), as EnvGuard has no default
  // constructor.
  std::unique_ptr<EnvGuard> guard_;
};

TEST_F(ConfigFile, MissingFileIsCreatedWithDefaultsInOrder) {
  auto cfg = load_cfg();
  const json on_disk = json::parse(read_file(cfg_path()));
  EXPECT_EQ(on_disk, DEFAULT_CFG());
  // Comparing the maps does not show the order in which the file lists its keys, so they are
  // collected in file order.
  std::vector<std::string> keys;
  for (auto it = on_disk.begin(); it != on_disk.end(); ++it) keys.push_back(it.key());
  // Stops the test before keys[1] is read from a list that is too short.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.front(), "api_base");
  EXPECT_EQ(keys[1], "api_key");
  EXPECT_EQ(keys.back(), "keep_alive");
  EXPECT_EQ(cfg->str("mark_style"), "рамка + линия");
}

TEST_F(ConfigFile, DefaultsHaveBindingTypes) {
  const json& d = DEFAULT_CFG();
  EXPECT_TRUE(d["click_delay"].is_number_float());
  EXPECT_TRUE(d["mark_brightness"].is_number_float());
  EXPECT_TRUE(d["click_offset_x"].is_number_integer());
  EXPECT_TRUE(d["mouse_smooth"].is_boolean());
  EXPECT_TRUE(d["timeout"].is_number_integer());
  // Adding or removing a default means changing this count.
  EXPECT_EQ(d.size(), 47u);
  // The argument of default_cfg() decides show_status: true turns it off.
  EXPECT_TRUE(default_cfg(false)["show_status"].get<bool>());
  EXPECT_FALSE(default_cfg(true)["show_status"].get<bool>());
  EXPECT_FALSE(d.contains("json_format"));
  EXPECT_FALSE(d.contains("responses_min_tokens"));
}

// A file without a provider gets one from its api_base: a foreign server means "custom", the local
// address or no address means "orvik". A stored provider wins over the address, as the fourth case
// shows.
TEST_F(ConfigFile, ProviderMigration) {
  struct Case {
    const char* file;
    const char* provider;
  } cases[] = {
      {R"({"api_base": "http://10.1.2.3:8000/v1"})", "custom"},
      {R"({"api_base": "http://127.0.0.1:11434/v1"})", "orvik"},
      {R"({"api_base": ""})", "orvik"},
      {R"({"api_base": "http://10.1.2.3:8000/v1", "provider": "orvik"})", "orvik"},
      {R"({"mode": "vision"})", "orvik"},
  };
  for (const auto& c : cases) {
    write_file(cfg_path(), c.file);
    auto cfg = load_cfg();
    EXPECT_EQ(cfg->str("provider"), c.provider) << c.file;
    EXPECT_EQ(read_file(cfg_path()), c.file) << "loading never writes the migration back";
  }
}

TEST_F(ConfigFile, PartialFileLoadsDefaultsAndNextSaveHoldsEveryKey) {
  write_file(cfg_path(), R"({"mode": "vision"})");
  auto cfg = load_cfg();
  EXPECT_EQ(cfg->str("mode"), "vision");
  // The file lacks timeout, so the value comes from the defaults, not from the fallback 0 passed
  // here.
  EXPECT_EQ(cfg->integer("timeout", 0), 60);
  cfg->save();
  const json on_disk = json::parse(read_file(cfg_path()));
  // The file held one key; after the save it has as many as the defaults.
  EXPECT_EQ(on_disk.size(), DEFAULT_CFG().size());
  EXPECT_EQ(on_disk["mode"], "vision");
}

TEST_F(ConfigFile, BrokenFilesAreNotRewrittenAtStart) {
  // Covers valid JSON that is no object, text that is no JSON, a truncated object and bytes that
  // are not UTF-8. They load as plain defaults without an exception.
  for (const char* text : {"[1, 2, 3]", "not json at all", "{\"mode\": ", "\"text\"", "", "\xff\xfe{}"}) {
    write_file(cfg_path(), text);
    auto cfg = load_cfg();
    EXPECT_EQ(cfg->snapshot(), DEFAULT_CFG()) << text;
    // Unlike a missing file, a broken one is left byte for byte, so loading does not destroy what
    // it still holds.
    EXPECT_EQ(read_file(cfg_path()), text);
  }
}

TEST_F(ConfigFile, UnknownKeySurvivesLoadAndSave) {
  write_file(cfg_path(), R"({"zz_future": {"a": [1, 2]}, "mode": "vision"})");
  auto cfg = load_cfg();
  // json_format is not among the defaults either, but it enters the map after the file's own
  // unknown key.
  cfg->set("json_format", false);
  cfg->save();
  const json on_disk = json::parse(read_file(cfg_path()));
  EXPECT_EQ(on_disk["zz_future"], json::parse(R"({"a": [1, 2]})"));
  // Keys outside the defaults follow them, in the order they entered the map.
  auto it = on_disk.end();
  // end() is past the last entry, so the first step back reaches the last key and the next one the
  // key before it.
  --it;
  EXPECT_EQ(it.key(), "json_format");
  --it;
  EXPECT_EQ(it.key(), "zz_future");
}

TEST_F(ConfigFile, ExactBytesOfASavedFile) {
  // Filled key by key because the saved file must list the keys in insertion order.
  json m = json::object();
  m["api_base"] = "http://127.0.0.1:11434/v1";
  m["click_delay"] = 1.5;
  m["mouse_speed"] = 0.6;
  // Must be written as 1.0: a bare 1 would come back as an integer and change the value's type.
  m["mark_brightness"] = 1.0;
  m["monitor"] = 1;
  m["mouse_smooth"] = true;
  m["learn"] = false;
  m["mark_style"] = "рамка + линия";
  m["nested"] = json::parse(R"({"a": [1, "б"], "e": {}, "l": []})");
  ASSERT_TRUE(save_cfg(m, cfg_path()));
  // Two-space indentation, Cyrillic written directly instead of as escapes, empty containers on
  // one line and no newline at the end.
  const std::string expected =
      "{\n"
      "  \"api_base\": \"http://127.0.0.1:11434/v1\",\n"
      "  \"click_delay\": 1.5,\n"
      "  \"mouse_speed\": 0.6,\n"
      "  \"mark_brightness\": 1.0,\n"
      "  \"monitor\": 1,\n"
      "  \"mouse_smooth\": true,\n"
      "  \"learn\": false,\n"
      "  \"mark_style\": \"рамка + линия\",\n"
      "  \"nested\": {\n"
      "    \"a\": [\n"
      "      1,\n"
      "      \"б\"\n"
      "    ],\n"
      "    \"e\": {},\n"
      "    \"l\": []\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file(cfg_path()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(cfg_path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds API keys";
}

TEST_F(ConfigFile, FailedSaveIsSilentAndKeepsTheMap) {
  auto cfg = load_cfg();
  cfg->set("model", "x");
  // Saving does not create missing parent folders; it returns false without throwing.
  EXPECT_FALSE(save_cfg(cfg->snapshot(), dir_.path() + "/missing/dir/config.json"));
  EXPECT_EQ(cfg->str("model"), "x");
}

// A save killed at any moment leaves either the old or the new file, never a broken one.
TEST_F(ConfigFile, SaveKilledMidwayLeavesAWholeFile) {
  json big = DEFAULT_CFG();
  std::string filler(200000, 'x');
  // The pause before the kill grows from 2 ms to 38 ms over the rounds, so the signal lands at
  // different stages of a save.
  for (int round = 0; round < 25; ++round) {
    const pid_t pid = ::fork();
    // The child saves in an endless loop and leaves it only by SIGKILL, so it never returns into
    // the test runner.
    if (pid == 0) {
      json m = big;
      for (int i = 0;; ++i) {
        // Lengths jump between 1000 and 190999, within the filler's 200000, so successive files
        // differ in size and leftovers or a cut would break the JSON.
        m["filler"] = filler.substr(0, 1000 + (i * 7919) % 190000);
        m["round"] = i;
        save_cfg(m, cfg_path());
      }
    }
    ::usleep(2000 + round * 1500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child has been waited for by now, so nothing is writing while the file is read.
    const std::string text = read_file(cfg_path());
    if (text.empty()) continue;  // killed before the first rename
    EXPECT_TRUE(json::accept(text)) << "round " << round;
  }
}

TEST(Config, TypedReadsConvertLikeThePanel) {
  Config c(json::parse(R"({"i": 7.9, "s": "12", "neg": "-3", "bad": "abc", "b": "x", "z": 0, "t": true})"));
  EXPECT_EQ(c.integer("i", 0), 7);
  EXPECT_EQ(c.integer("s", 0), 12);
  EXPECT_EQ(c.integer("neg", 0), -3);
  EXPECT_EQ(c.integer("missing", 42), 42);
  // The fallback is for missing keys; a stored text that is no number throws instead of being
  // quietly replaced.
  EXPECT_THROW(c.integer("bad", 0), ConfigValueError);
  EXPECT_DOUBLE_EQ(c.real("s", 0), 12.0);
  // A non-empty text counts as true and the number 0 as false, whatever the fallback says.
  EXPECT_TRUE(c.flag("b", false));
  EXPECT_FALSE(c.flag("z", true));
  // Booleans turn into text with a capital letter, and 7.9 keeps its decimal point.
  EXPECT_EQ(c.str("t"), "True");
  EXPECT_EQ(c.str("i"), "7.9");
  EXPECT_EQ(c.str("missing", "d"), "d");
}

TEST(Log, LineForm) {
  // 2026-01-01 00:00:00 local time is not fixed across machines; check the shape and the field.
  const double t0 = 1'000'000.0;
  struct Case {
    double elapsed;
    const char* field;
  } cases[] = {{1.5, "+    1.5s] "}, {0.04, "+    0.0s] "}, {12345.67, "+12345.7s] "}, {123456.0, "+123456.0s] "}};
  for (const auto& c : cases) {
    const std::string line = format_log_line("сообщение", t0 + c.elapsed, t0);
    // Guards the fixed positions read below; the elapsed field begins at index 10, after the
    // bracket, the eight characters of the time and a space.
    ASSERT_GE(line.size(), 11u);
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line[3], ':');
    EXPECT_EQ(line[6], ':');
    // The number is padded to seven characters, so 1.5 gets four spaces after the plus. 123456.0
    // needs eight and widens the field instead of being cut.
    EXPECT_EQ(line.substr(10, std::string(c.field).size()), c.field) << line;
    EXPECT_EQ(line.substr(line.size() - std::string("сообщение").size()), "сообщение");
  }
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  EnvGuard g("ORVIK_SOLVER_HOME", dir.path());
  // Done before the threads start, so they all write to the log in the temporary folder.
  init_paths();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log("поток " + std::to_string(t) + " " + std::string(300, static_cast<char>('a' + t)));
    });
  // The threads must finish before the file is read, or lines would be missing from the count.
  for (auto& th : threads) th.join();
  const std::string text = read_file(dir.file("orvik_solver.log"));
  size_t lines = 0, pos = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) {
    ++lines;
    // Steps past the newline just found; without it the search would find the same one forever.
    ++pos;
  }
  // Four threads with 200 lines each.
  EXPECT_EQ(lines, 800u);
  // The count alone would not notice mixed text, so a run of 300 equal letters ending in a newline
  // is sought for each thread.
  for (char c : {'a', 'b', 'c', 'd'}) EXPECT_NE(text.find(std::string(300, c) + "\n"), std::string::npos);
}

TEST(Log, CutUtf8CountsCodePoints) {
  // Three letters here are six bytes, so a cut by bytes would return fewer letters or split one. A
  // limit beyond the length returns the text whole.
  EXPECT_EQ(utf8::cut("привет", 3), "при");
  EXPECT_EQ(utf8::cut("abc", 10), "abc");
  EXPECT_EQ(utf8::cut("", 0), "");
}
