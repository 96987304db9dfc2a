// StatusCard::show, the composed background included, at two interface scales.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "app/paths.h"
#include "ui/scale.h"
#include "ui/status_card.h"
#include "ui/status_text.h"

using namespace orvik;

// Builds the card once and times only repeated show calls on it, since the content is worked out
// before the loop. The range argument is a percentage: 200 / 100.0 gives a UI_SCALE of 2.0, set
// before the card exists.
static void BM_CardShow(benchmark::State& state) {
  UI_SCALE = static_cast<double>(state.range(0)) / 100.0;
  auto cfg = std::make_shared<Config>(default_cfg(false));
  QWidget win;
  // The parent window owns the card, so it needs no delete.
  auto* card = new StatusCard(cfg, &win);
  card->set_balance_source([] { return std::optional<long long>(21); });
  const AnswerInfo info = {.answers = {"Планирование, организация, мотивация и контроль"},
                           .num = "2",
                           .why = "Это четыре классические функции управления по Файолю.",
                           .sources = {"3 Лекция 3. Функции управления", "Семинар 2"},
                           .found = true,
                           .secs = 2.4};
  const CardContent c = answer_content(info);
  for (auto _ : state) card->show(c.state, c.title, c.body, c.chips, c.caption, true);
  // UI_SCALE is shared by the process, so it goes back to 1.0 for whatever runs next.
  UI_SCALE = 1.0;
}
BENCHMARK(BM_CardShow)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  init_paths();
  // Qt reads both variables while QApplication is constructed, so they must be set before it.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
