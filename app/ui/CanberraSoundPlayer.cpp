#include "app/ui/CanberraSoundPlayer.h"

#include "settings/AppPaths.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <canberra.h>

Q_LOGGING_CATEGORY(lcSound, "kq.sound")

namespace kq {

CanberraSoundPlayer::CanberraSoundPlayer()
{
    if (ca_context_create(&m_context) != CA_SUCCESS) {
        m_context = nullptr;
        return;
    }
    ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "KQ3857V", CA_PROP_APPLICATION_ID, "kq3857v",
                            nullptr);
    // The back end is opened on the first play: a machine without sound costs nothing until then.
}

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    if (m_context)
        ca_context_destroy(m_context);
}

QString CanberraSoundPlayer::soundFile(ResultSound sound)
{
    const char* name = nullptr;
    switch (sound) {
    case ResultSound::Success:
        name = "success.wav";
        break;
    case ResultSound::Failure:
        name = "fail.wav";
        break;
    case ResultSound::None:
        return {};
    }
    const QString path = findDataFile(QString::fromLatin1(name));
    return QFileInfo(path).isFile() ? path : QString();
}

void CanberraSoundPlayer::play(ResultSound sound)
{
    if (!m_context)
        return;
    const QString file = soundFile(sound);
    if (file.isEmpty())
        return;
    // A new result cuts the previous sound short rather than queueing behind it.
    ca_context_cancel(m_context, m_nextId - 1);
    const QByteArray path = QFileInfo(file).absoluteFilePath().toLocal8Bit();
    // ca_context_play returns at once; the library plays on its own thread.
    const int result = ca_context_play(
        m_context, m_nextId++, CA_PROP_MEDIA_FILENAME, path.constData(), CA_PROP_EVENT_DESCRIPTION,
        sound == ResultSound::Success ? "Operation successful" : "Operation failed", nullptr);
    if (result != CA_SUCCESS)
        qCDebug(lcSound) << "no sound:" << ca_strerror(result);
}

} // namespace kq
