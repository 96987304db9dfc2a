// Finding and preparing the Tesseract program: the search order, relative paths from the program
// folder, the language-data folder handed to the program, and the engine choice on each platform.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "app/paths.h"
#include "screen/tesseract.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

TEST(TesseractCandidates, OrderPerPlatform) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tesseract_candidates("  bin/tess ", "/app", "", "/usr/bin/tesseract", Platform::Linux),
            (V{"/app/bin/tess", "/app/tesseract/tesseract", "/usr/bin/tesseract"}));
  EXPECT_EQ(tesseract_candidates("/opt/t", "/app", "/bundle", "", Platform::Linux),
            (V{"/opt/t", "/bundle/tesseract/tesseract", "/app/tesseract/tesseract"}));
  EXPECT_EQ(tesseract_candidates("", "/app", "/b", "", Platform::Mac),
            (V{"/b/tesseract/tesseract", "/app/tesseract/tesseract", "/opt/homebrew/bin/tesseract",
               "/usr/local/bin/tesseract"}));
  EXPECT_EQ(tesseract_candidates("tools\\t.exe", "C:\\App", "", "", Platform::Windows),
            (V{"C:\\App\\tools\\t.exe", "C:\\App\\tesseract\\tesseract.exe",
               "C:\\Program Files\\Tesseract-OCR\\tesseract.exe"}));
  EXPECT_EQ(tesseract_candidates("D:\\t\\tesseract.exe", "C:\\App", "", "", Platform::Windows).front(),
            "D:\\t\\tesseract.exe");
}

TEST(PickEngine, Rules) {
  struct Case {
    std::string setting;
    bool apple, tess;
    std::string want;
    bool probes_tesseract;
  };
  const std::vector<Case> cases = {
      {"auto", true, true, "apple", false},  // macOS: Vision first, Tesseract never probed
      {"auto", false, true, "tesseract", true},
      {"auto", false, false, "", true},
      {"apple", false, true, "", false},     // "apple" elsewhere: nothing
      {"tesseract", true, true, "tesseract", true},
      {"tesseract", false, false, "", true},
      {"vision", false, true, "", false},
  };
  for (const auto& c : cases) {
    bool probed = false;
    EXPECT_EQ(pick_ocr_engine_with(c.setting, c.apple, [&] { probed = true; return c.tess; }), c.want) << c.setting;
    EXPECT_EQ(probed, c.probes_tesseract) << c.setting;
  }
  EXPECT_FALSE(apple_ocr_available());
}

void write_script(const std::string& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(SetupTesseract, RelativePathFromProgramFolderAndItsLanguageData) {
  test::TempDir app, elsewhere;
  ::setenv("ORVIK_SOLVER_HOME", app.path().c_str(), 1);
  init_paths();
  ASSERT_EQ(::mkdir(app.file("ocr").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(app.file("ocr/tessdata").c_str(), 0755), 0);
  // A stand-in program that answers the version query and reports what it was given.
  write_script(app.file("ocr/tess"),
               "if [ \"$1\" = --version ]; then echo 'tesseract 5.0'; exit 0; fi\n"
               "bytes=$(wc -c | tr -d ' ')\n"
               "echo \"args=$* prefix=$TESSDATA_PREFIX omp=$OMP_THREAD_LIMIT bytes=$bytes\"\n");
  const std::string cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);  // the working folder must not matter

  Config cfg(json{{"tesseract_path", " ocr/tess "}});
  EXPECT_EQ(find_tesseract(cfg), app.file("ocr/tess"));
  ASSERT_TRUE(setup_tesseract(cfg));
  EXPECT_EQ(tesseract_program(), app.file("ocr/tess"));
  QImage img(4, 3, QImage::Format_RGB888);
  img.fill(Qt::white);
  EXPECT_EQ(tesseract_tsv(img, "rus+eng"), "args=stdin stdout -l rus+eng tsv prefix=" + app.file("ocr/tessdata") +
                                               " omp=1 bytes=" + std::to_string(encode_png(img).size()) + "\n");
  EXPECT_EQ(encode_png(img).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(encode_ppm(img).substr(0, 11), "P6\n4 3\n255\n");

  // A program that does not answer is not used; a missing one is skipped in favour of the next candidate.
  write_script(app.file("ocr/broken"), "exit 3\n");
  EXPECT_FALSE(setup_tesseract(Config(json{{"tesseract_path", "ocr/broken"}})));
  EXPECT_NE(find_tesseract(Config(json{{"tesseract_path", "ocr/none"}})), app.file("ocr/none"));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

}  // namespace
}  // namespace orvik
