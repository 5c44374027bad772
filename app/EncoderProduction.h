#pragma once

#include "encoder/EncoderParams.h"
#include "encoder/KeyGenerator.h"

#include <QString>

namespace kq {

class DataBuffer;
class OperationEngine;
class SettingsStore;

/// Programs encoder parts one after another with the serial number advancing: the image is built
/// in the buffer from the parameters, and after every part that was written and read back equal
/// the next serial is formed, the image rebuilt and the serial stored, on the owner's thread and
/// before the part's result is announced. A failed part keeps its serial for the next attempt, so
/// no serial is skipped or used twice. The window's encoder page and the command line share it.
class EncoderProduction
{
public:
    EncoderProduction(OperationEngine& engine, DataBuffer& buffer, const SettingsStore& store,
                      QString chipName, EncoderParams params);
    /// Detaches from the engine, which must still exist.
    ~EncoderProduction();
    EncoderProduction(const EncoderProduction&) = delete;
    EncoderProduction& operator=(const EncoderProduction&) = delete;

    /// Writes the image of the current parameters into the buffer.
    void rebuildImage();
    const EncoderParams& params() const { return m_params; }
    const QString& section() const { return m_section; }
    /// The next serial could not be stored after the last part (the run must stop, or the serial
    /// would be used twice after a restart).
    bool storeFailed() const { return m_storeFailed; }

private:
    void partWritten();

    OperationEngine& m_engine;
    DataBuffer& m_buffer;
    const SettingsStore& m_store;
    QString m_chipName;
    QString m_section;
    EncoderParams m_params;
    KeyGenerator m_keys;
    bool m_storeFailed = false;
};

} // namespace kq
