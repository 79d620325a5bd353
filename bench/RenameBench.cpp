// Building a batch-rename plan for 100,000 names: the bulk rename page
// rebuilds it whenever one of its controls changes.
#include "FileOps/Rename/RenamePlan.h"
#include "platform/FileUrl.h"

#include <benchmark/benchmark.h>

using namespace kestrove;

namespace {

constexpr int itemCount = 100000;

const QList<QUrl>& urls() {
    static const QList<QUrl> list = [] {
        QList<QUrl> out;
        out.reserve(itemCount);
        const QUrl folder = FileUrl::fromPath("/nonexistent-bench-folder/Photos", true);
        for (int i = 0; i < itemCount; ++i)
            out.append(FileUrl::appending(
                folder, QStringLiteral("IMG_%1 holiday.JPG").arg(i, 5, 10, QLatin1Char('0'))));
        return out;
    }();
    return list;
}

void plan(benchmark::State& state, const QList<RenameStep>& steps) {
    const Date date = Date::now();
    for (auto _ : state) {
        const RenamePlan p(
            urls(), steps, {}, date, [](const QUrl&) { return false; },
            [date](const QUrl&, RenameStep::DateSource) { return std::optional<Date>(date); });
        benchmark::DoNotOptimize(p.isValid());
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}

void BM_PlanFormat(benchmark::State& state) {
    plan(state, {RenameStep::format("Trip", 1, 5, " ", false)});
}

void BM_PlanReplaceCaseAndNumber(benchmark::State& state) {
    plan(state,
         {RenameStep::replace("IMG_", "", false, false), RenameStep::changeCase(RenameStep::CaseStyle::title),
          RenameStep::number({1, 1, 6}, RenameStep::NumberPlace::after, "-")});
}

void BM_PlanExpressionAndTemplate(benchmark::State& state) {
    plan(state, {RenameStep::replace(R"(IMG_(\d+))", "$1", true, false),
                 RenameStep::pattern("{date:yyyy-MM} {name} {n:6}.{ext}", {1, 1, 0},
                                     RenameStep::DateSource::taken, "")});
}

} // namespace

BENCHMARK(BM_PlanFormat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanReplaceCaseAndNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanExpressionAndTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
