// The settings panel inside a real shell: saving, start page, opening and closing, model list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStackedLayout>
#include <cstdlib>

#include "app/paths.h"
#include "app/shell/app_shell.h"
#include "support/model_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/settings_panel.h"

using namespace orvik;
using orvik::test::TempDir;

namespace {

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    json c = {{"provider", provider()}, {"api_base", server_.url("/v1")}, {"retries", 0}, {"orvik_api", server_.url("/v1")}};
    const json more = extra();
    for (auto& [k, v] : more.items()) c[k] = v;
    test::write_file(home_.file("config.json"), c.dump());
    init_paths();
    app_ = std::make_unique<App>();
  }
  void TearDown() override { app_.reset(); }
  virtual std::string provider() const { return "custom"; }
  virtual json extra() const { return json::object(); }
  SettingsPanel* open() {
    if (!app_->panel) app_->toggle_panel();
    return dynamic_cast<SettingsPanel*>(app_->panel.data());
  }
  std::string shown(SettingsPanel* p) {
    for (const auto& pg : PAGES())
      if (p->stack()->currentWidget() == p->page(pg.key)) return pg.key;
    return "";
  }
  test::ModelServer server_;
  TempDir home_;
  std::unique_ptr<App> app_;
};

class StoredValues : public Panel {
  json extra() const override {
    return {{"highlight_seconds", 8}, {"mark_brightness", 0}, {"click_delay", 15}, {"show_status", "да"}};
  }
};

class HostedPanel : public Panel {
  std::string provider() const override { return "orvik"; }
  json extra() const override { return {{"orvik_key", "ABCDEF"}}; }
};

}  // namespace

TEST_F(StoredValues, SavingConvertsEveryFieldByTheTypeOfItsDefault) {
  SettingsPanel* p = open();
  ASSERT_NE(p, nullptr);
  // Sliders start on their grid: 0 is no brightness at all, 15 is past the end of the range.
  EXPECT_DOUBLE_EQ(p->value_of("mark_brightness").get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(p->value_of("click_delay").get<double>(), 10.0);
  struct Case {
    const char* key;
    const char* text;
    json want;
  };
  const std::vector<Case> typed = {
      {"timeout", "7.9", 7},        {"retries", "abc", 4},           {"kb_chunks", "", DEFAULT_CFG()["kb_chunks"]},
      {"click_offset_x", "-25", -25}, {"monitor", "−2", DEFAULT_CFG()["monitor"]}, {"model", " m1 ", " m1 "},
      {"mouse_smooth", "True", true},
  };
  for (const auto& c : typed) p->set_text(c.key, c.text);
  p->save_panel();
  for (const auto& c : typed) EXPECT_EQ(app_->cfg->value(c.key), c.want) << c.key;
  EXPECT_EQ(app_->cfg->value("highlight_seconds"), json(8));
  EXPECT_TRUE(app_->cfg->value("highlight_seconds").is_number_integer());
  EXPECT_EQ(app_->cfg->value("mark_brightness"), json(0.3));
  EXPECT_EQ(app_->cfg->value("click_delay"), json(10.0));
  EXPECT_EQ(app_->cfg->value("show_status"), json(true));  // a hand-written "да" reads as on
  EXPECT_EQ(app_->_last_status, "💾 Настройки сохранены");
  // The file holds what the map holds.
  EXPECT_EQ(json::parse(test::read_file(home_.file("config.json")))["timeout"], json(7));
}

TEST_F(Panel, ColourListAndSwatchesShareOneValue) {
  SettingsPanel* p = open();
  auto* list = p->findChild<QComboBox*>("mark_color");
  ASSERT_NE(list, nullptr);
  list->setCurrentText(QString::fromUtf8("#3fd8e0 орвик"));
  EXPECT_EQ(p->value_of("mark_color"), json("#3fd8e0 орвик"));
  auto* sw = p->findChild<Swatches*>("mark_color_swatches");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->selected(), 0);
}

TEST_F(Panel, RemembersTheLastPageForTheRestOfTheRun) {
  SettingsPanel* p = open();
  EXPECT_EQ(shown(p), "main");  // own server: the main page first
  p->_show_page("keys");
  app_->toggle_panel();
  EXPECT_FALSE(app_->panel);
  EXPECT_FALSE(app_->panel_status);
  p = open();
  EXPECT_EQ(shown(p), "keys");
}

TEST_F(HostedPanel, OpensOnTheAccountPageFirst) { EXPECT_EQ(shown(open()), "account"); }

TEST_F(Panel, PanelEventTogglesAndPanelOpenOnlyRaises) {
  app_->q->post("panel");
  app_->poll();
  ASSERT_TRUE(app_->panel);
  QWidget* first = app_->panel.data();
  app_->q->post("panel_open");
  app_->poll();
  EXPECT_EQ(app_->panel.data(), first);
  EXPECT_TRUE(first->isVisible());
  app_->q->post("panel");
  app_->poll();
  EXPECT_FALSE(app_->panel);
  app_->q->post("panel_open");
  app_->poll();
  EXPECT_TRUE(app_->panel);
}

TEST_F(Panel, StatusLineShowsTheLastStatusFirstLine) {
  app_->set_status("⚠ Первая строка\nвторая");
  SettingsPanel* p = open();
  EXPECT_EQ(p->status_label->text().toStdString(), "⚠ Первая строка");
  app_->set_status("ℹ дальше");
  EXPECT_EQ(p->status_label->text().toStdString(), "ℹ дальше");
}

TEST_F(Panel, ModelListFillsTheDropDownAndCountsFreeModels) {
  server_.set_ollama(false);
  struct Case {
    json data;
    std::string status;
    int count;
  };
  const std::vector<Case> cases = {
      {json::array({{{"id", "a/b:free"}}, {{"id", "openrouter/free"}}, {{"id", "x/y"}}}),
       "✅ Моделей: 3, бесплатных: 2 (в начале списка). Выберите модель и нажмите «Сохранить».", 3},
      {json::array({{{"id", "m1"}}, {{"id", "m2"}}, {{"id", "m3"}}}),
       "✅ Моделей: 3. Выберите модель и нажмите «Сохранить».", 3},
  };
  SettingsPanel* p = open();
  p->set_text("model", "typed-model");
  for (const auto& c : cases) {
    server_.set_models(c.data);
    p->load_models();
    EXPECT_TRUE(test::pump_until([&] { return app_->_last_status == c.status; }, 10000)) << app_->_last_status;
    EXPECT_EQ(p->model_combo->count(), c.count);
    EXPECT_EQ(p->model_combo->currentText().toStdString(), "typed-model");
  }
}

TEST_F(Panel, ModelListFailureIsShownAndALateListIsDropped) {
  SettingsPanel* p = open();
  p->set_text("api_base", test::refused_url() + "/v1");
  p->load_models();
  EXPECT_TRUE(test::pump_until(
      [&] { return app_->_last_status.rfind("❌ Не удалось получить список моделей: ", 0) == 0; }, 10000))
      << app_->_last_status;
  app_->toggle_panel();
  const std::string before = app_->_last_status;
  app_->dispatch(Event{"models", json::array({"a", "b"})});
  EXPECT_EQ(app_->_last_status, before);
}

TEST_F(HostedPanel, ConnectionTestWithoutKeyOpensTheLogin) {
  app_->cfg->set("orvik_key", "");
  SettingsPanel* p = open();
  p->set_text("orvik_key", "");
  p->test_connection();
  EXPECT_EQ(app_->_last_status, "💾 Настройки сохранены");
  EXPECT_TRUE(app_->login);
}

TEST_F(HostedPanel, ConnectionTestReportsTheBalance) {
  server_.set_me({{"balance", 5}, {"name", "Ира"}});
  SettingsPanel* p = open();
  p->test_connection();
  EXPECT_TRUE(test::pump_until([&] { return app_->_last_status.rfind("✅ Орвик на связи (", 0) == 0; }, 10000))
      << app_->_last_status;
  EXPECT_NE(app_->_last_status.find("Запросов: 5"), std::string::npos);
}
