#include "app/ui/CompareCommands.h"

#include "app/OperationEngine.h"
#include "app/StatusText.h"
#include "buffer/BufferModel.h"
#include "buffer/ByteDiff.h"
#include "buffer/ui/CHexEditCtrl.h"
#include "files/ui/FileCommands.h"
#include "settings/SpecialStrings.h"

#include <QFileInfo>
#include <QTimer>

namespace kq {
namespace {

constexpr quint32 kSuccess = bits(OperationResult::Success);
constexpr quint32 kDiffers = bits(OperationResult::Differs);
constexpr quint32 kAuto = bits(OperationResult::AutoSequence);

} // namespace

CompareCommands::CompareCommands(BufferModel& model, CHexEditCtrl& editor, FileCommands& files,
                                 const CMultiLanguage& texts, QObject* parent)
    : QObject(parent), m_model(model), m_editor(editor), m_files(files), m_texts(texts)
{
    connect(&m_files, &FileCommands::scratchLoaded, this, &CompareCommands::fileLoaded);
    connect(&m_files, &FileCommands::finished, this, [this] { m_comparingFile = false; });
    connect(&m_model, &BufferModel::changed, this, [this] { ++m_generation; });
    connect(&m_model, &BufferModel::reset, this, [this] { ++m_generation; });
}

CompareCommands::~CompareCommands()
{
    if (m_worker)
        m_worker->wait();
}

void CompareCommands::setEngine(OperationEngine* engine)
{
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = engine;
    if (!engine)
        return;
    connect(engine, &OperationEngine::comparisonReady, this, &CompareCommands::chipCompared);
    connect(engine, &OperationEngine::operationCompleted, this, &CompareCommands::operationCompleted);
}

QString CompareCommands::text(const char* key) const
{
    // Texts newer than a language file the user may already have are shown in English.
    const QString t = specialString(&m_texts, key);
    return t.isEmpty() ? englishText(key) : t;
}

void CompareCommands::blankCheck()
{
    if (m_engine && m_engine->connected())
        m_engine->blankCheck();
}

void CompareCommands::compareWithChip()
{
    // A new compare's marks replace the last one's, also when it ends without any.
    if (m_engine && m_engine->connected() && !m_engine->busy()) {
        m_editor.setDifferences(nullptr);
        m_engine->compareChip();
    }
}

void CompareCommands::compareWithFile()
{
    if (m_files.isBusy())
        return;
    m_comparingFile = true;
    m_files.openScratch();
    if (!m_files.isBusy())
        m_comparingFile = false;
}

void CompareCommands::goToDifference(bool forward)
{
    if (!m_editor.goToDifference(forward))
        emit statusText(text("IDS_NO_DIFFERENCES"));
}

void CompareCommands::chipCompared()
{
    const std::shared_ptr<const ChipComparison> comparison = m_engine ? m_engine->lastComparison() : nullptr;
    if (!comparison || comparison->diff.isEmpty()) {
        m_editor.setDifferences(nullptr);
        return;
    }
    // The marks share the engine's outcome: no copy of the runs.
    m_editor.setDifferences(std::shared_ptr<const ByteDiff>(comparison, &comparison->diff));
}

void CompareCommands::operationCompleted(quint32 code)
{
    // A blank check's verdict also comes as a message: the user asked a question and waits for it.
    const bool blankCheck = (code & bits(OperationCode::BlankCheck)) && !(code & kAuto);
    if (!blankCheck || !(code & (kSuccess | kDiffers)) || !m_message || !m_engine)
        return;
    // Shown once the engine has finished reporting, not from inside its signal.
    const QMessageBox::Icon icon = code & kSuccess ? QMessageBox::Information : QMessageBox::Warning;
    const QString shown = m_engine->lastStatusText();
    QTimer::singleShot(0, this, [this, icon, shown] { m_message(icon, shown); });
}

void CompareCommands::fileLoaded(const QString& path, std::shared_ptr<const ByteVector> bytes)
{
    if (!m_comparingFile)
        return;
    m_comparingFile = false;
    // A chip operation that started meanwhile holds the bytes, or another chip changed their size.
    if (m_model.isBusy() || bytes->size() != m_model.size() || m_worker) {
        emit statusText(text("IDS_FILE_BUSY"));
        return;
    }
    // Two images that differ in every other byte make millions of runs: worked out on a copy of
    // the buffer, off the window's thread.
    auto buffer = std::make_shared<ByteVector>(bytes->size());
    if (!buffer->empty())
        m_model.read(0, buffer->size(), buffer->data());
    const quint64 generation = m_generation;
    m_worker = QThread::create([this, path, bytes, buffer, generation] {
        auto diff =
            std::make_shared<const ByteDiff>(ByteDiff::compare(buffer->data(), bytes->data(), bytes->size()));
        QMetaObject::invokeMethod(
            this, [this, path, diff, generation] { fileCompared(path, diff, generation); },
            Qt::QueuedConnection);
    });
    m_worker->setObjectName(QStringLiteral("kq file compare"));
    connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
    m_worker->start();
}

void CompareCommands::fileCompared(const QString& path, std::shared_ptr<const ByteDiff> diff,
                                   quint64 generation)
{
    if (generation != m_generation) {
        emit statusText(text("IDS_FILE_BUSY")); // the buffer changed while the compare was worked out
        return;
    }
    const QString name = QFileInfo(path).fileName();
    QString shown;
    if (diff->isEmpty()) {
        shown = text("IDS_FILE_COMPARE_SAME");
        m_editor.setDifferences(nullptr);
    } else {
        shown = formatNumbers(text("IDS_FILE_COMPARE_DIFF"),
                              {std::uint32_t(diff->differingBytes()), std::uint32_t(*diff->first())});
        m_editor.setDifferences(std::move(diff));
    }
    // The name last: a '%' in it is no placeholder.
    emit statusText(shown.replace(QLatin1String("%s"), name));
}

} // namespace kq
