// The hex editor at scale, offscreen: a full repaint of a 32 MiB buffer against a 256-byte one,
// one page of scrolling at the end of 64 MiB against the same at its start, Select All + Copy of
// 64 MiB against a plain copy of the bytes, Find of a 16-byte pattern over 64 MiB against
// memmem, and Replace All over 32 MiB against a Find visiting the same matches. Prints key=value lines;
// scripts/bench.sh makes its rows of the table.

#include "BenchTiming.h"

#include "buffer/BufferModel.h"
#include "buffer/ByteFinder.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "settings/CMultiLanguage.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>
#include <string.h>

using namespace kq;

namespace {

void randomFill(BufferModel& model)
{
    std::mt19937_64 random(42);
    model.modify(0, model.size(), [&](std::uint8_t* p) {
        for (quint64 i = 0; i + 8 <= model.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(p + i, &v, 8);
        }
    });
}

void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &event);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    CMultiLanguage texts(dir.path());
    SettingsStore store(dir.path() + QStringLiteral("/Setting.ini"));
    const quint64 mib = 1 << 20;
    const int rounds = 15;

    // Repaint: the same window over 256 bytes and over 32 MiB (in its middle). The window shows
    // 12 rows, fewer than the 16 of 256 bytes, so both frames are full of data.
    BufferModel small, big;
    small.resetBuffer(256);
    big.resetBuffer(32 * mib);
    randomFill(small);
    randomFill(big);
    CHexEditCtrl smallView(small, store, texts), bigView(big, store, texts);
    const int rowsHeight = 12 * smallView.fontMetrics().height() + 8;
    for (CHexEditCtrl* v : {&smallView, &bigView}) {
        v->resize(1000, rowsHeight);
        v->show();
    }
    bigView.goTo(16 * mib);
    QApplication::processEvents();
    QPixmap canvas(bigView.viewport()->size());
    const auto repaint = [&](CHexEditCtrl& v) {
        for (int i = 0; i < 10; ++i)
            v.viewport()->render(&canvas);
    };
    const double tSmall = bench::medianSeconds(rounds, [&] { repaint(smallView); }) / 10;
    const double tBig = bench::medianSeconds(rounds, [&] { repaint(bigView); }) / 10;
    std::printf("repaint_small=%.6f repaint_big=%.6f\n", tSmall, tBig);

    // Scrolling one page: at the end of 64 MiB against the start of the same buffer.
    BufferModel huge;
    huge.resetBuffer(64 * mib);
    randomFill(huge);
    CHexEditCtrl hugeView(huge, store, texts);
    hugeView.resize(1000, 700);
    hugeView.show();
    QApplication::processEvents();
    const auto pageBothWays = [&] {
        press(&hugeView, Qt::Key_PageDown);
        hugeView.viewport()->render(&canvas);
        press(&hugeView, Qt::Key_PageUp);
        hugeView.viewport()->render(&canvas);
    };
    press(&hugeView, Qt::Key_Home, Qt::ControlModifier);
    const double tStart = bench::medianSeconds(rounds, pageBothWays) / 2;
    press(&hugeView, Qt::Key_End, Qt::ControlModifier);
    press(&hugeView, Qt::Key_PageUp);
    press(&hugeView, Qt::Key_PageUp);
    const double tEnd = bench::medianSeconds(rounds, pageBothWays) / 2;
    std::printf("page_start=%.6f page_end=%.6f\n", tStart, tEnd);

    // Select All + Copy of 64 MiB against the least any copy that outlives later edits costs:
    // a new 64 MiB array and one memcpy into it.
    const double tCopy = bench::medianSeconds(5, [&] {
        hugeView.selectAll();
        hugeView.copy();
        QApplication::clipboard()->clear();
    });
    const double tMemcpy = bench::medianSeconds(5, [&] {
        QByteArray plain(qsizetype(64 * mib), Qt::Uninitialized);
        std::memcpy(plain.data(), huge.dataBuffer().constData(), std::size_t(64 * mib));
    });
    std::printf("copy_all=%.6f memcpy=%.6f\n", tCopy, tMemcpy);

    // Find: a 16-byte pattern that occurs only at the end (forward) or the start (backward).
    const QByteArray pattern("KQ3857V-PATTERN!");
    huge.write(64 * mib - 16, pattern);
    huge.write(0, pattern);
    const std::uint8_t* data = huge.dataBuffer().constData();
    // In turns, each round's time kept, so the fastest of each gives the best ratio too. Every
    // search must find the pattern where memmem finds it, or there is no figure.
    const std::size_t span = std::size_t(64 * mib);
    const auto* needle = reinterpret_cast<const std::uint8_t*>(pattern.constData());
    const auto* atMemmem = static_cast<const std::uint8_t*>(memmem(data + 1, span - 1, needle, 16));
    if (atMemmem == nullptr || std::uint64_t(atMemmem - data) != span - 16 ||
        ByteFinder::find(data, span, pattern, 1, true, false) != std::optional<std::uint64_t>(span - 16) ||
        ByteFinder::find(data, span, pattern, span - 17, false, false) != std::optional<std::uint64_t>(0)) {
        std::fprintf(stderr, "editor_bench: Find gave another offset than memmem\n");
        return 1;
    }
    std::vector<double> forward, backward, plain;
    // Each search starts with the caches holding other bytes: a search that ends where the next
    // one begins would otherwise hand it warm memory, and the order of the turns would decide.
    std::vector<std::uint8_t> other(span, 1);
    std::uint64_t otherSum = 0;
    const auto time = [&](std::vector<double>& into, auto&& f) {
        for (std::size_t at = 0; at < other.size(); at += 64)
            otherSum += other[at]++;
        const auto t0 = std::chrono::steady_clock::now();
        f();
        into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    };
    std::uint64_t found = 0;
    for (int i = 0; i <= rounds; ++i) {
        time(forward, [&] { found += *ByteFinder::find(data, span, pattern, 1, true, false); });
        time(backward, [&] { found += *ByteFinder::find(data, span, pattern, span - 17, false, false); });
        time(plain, [&] {
            found += std::uint64_t(static_cast<const std::uint8_t*>(memmem(data + 1, span - 1, needle, 16)) -
                                   data);
        });
    }
    // The first round warms up.
    for (auto* v : {&forward, &backward, &plain}) {
        v->erase(v->begin());
        std::sort(v->begin(), v->end());
    }
    const auto med = [](const std::vector<double>& v) { return v[v.size() / 2]; };
    std::printf(
        "find_forward=%.6f find_backward=%.6f memmem=%.6f find_forward_min=%.6f find_backward_min=%.6f "
        "memmem_min=%.6f check=%llu\n",
        med(forward), med(backward), med(plain), forward.front(), backward.front(), plain.front(),
        static_cast<unsigned long long>((found + otherSum) % 7));

    // Replace All of a 4-byte pattern that occurs every 4 KiB of 32 MiB (8192 matches), through
    // the editor's own call with its undo step, against a Find over the same bytes that visits
    // every match in turn (F3 from the first match to the last, without the view). The rounds
    // replace the pattern and back again, so each round has the same matches.
    {
        const quint64 size = 32 * mib;
        BufferModel model;
        model.resetBuffer(size);
        randomFill(model);
        const QByteArray upper("KQ38"), lower("kq38");
        model.modify(0, size, [&](std::uint8_t* p) {
            for (quint64 at = 0; at < size; at += 4096)
                std::memcpy(p + at, upper.constData(), 4);
        });
        CHexEditCtrl view(model, store, texts);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        const std::uint8_t* bytes = model.dataBuffer().constData();
        std::uint64_t visited = 0;
        const double tFindAll = bench::medianSeconds(rounds, [&] {
            std::uint64_t from = 0;
            while (const auto hit = ByteFinder::find(bytes, size, upper, from, true, false)) {
                ++visited;
                from = *hit + 4;
            }
        });
        qint64 replaced = 0;
        int round = 0;
        const double tReplace = bench::medianSeconds(rounds, [&] {
            const bool back = round++ % 2 == 1;
            replaced += view.replaceAll(back ? lower : upper, back ? upper : lower);
        });
        QApplication::processEvents();
        std::printf("replace_all=%.6f find_same=%.6f check=%llu\n", tReplace, tFindAll,
                    static_cast<unsigned long long>((visited + quint64(replaced)) % 7));
    }
    return 0;
}
