#pragma once

#include "encoder/EncoderParams.h"
#include "encoder/EncoderSerials.h"
#include "encoder/KeyGenerator.h"

#include <QString>

namespace kq {

class DataBuffer;
class OperationEngine;
class SettingsStore;

/// Programs encoder parts one after another with the serial number advancing (command line).
///
/// With "SN Increase Automatically" on, each part's serial is reserved through EncoderSerials
/// before the engine writes the part (the image is built with it then), and used up when the part
/// was written and read back equal; the next serial the settings hold is then built into the
/// buffer. When the serial cannot be reserved the part is not written: the engine's step fails and
/// its status says why. Without it every part gets the same serial and nothing is stored.
class EncoderProduction
{
public:
    EncoderProduction(OperationEngine& engine, DataBuffer& buffer, const SettingsStore& store,
                      QString chipName, EncoderParams params);
    /// Detaches from the engine, which must still exist, and gives back an unused reservation.
    ~EncoderProduction();
    EncoderProduction(const EncoderProduction&) = delete;
    EncoderProduction& operator=(const EncoderProduction&) = delete;

    /// Writes the image of the current parameters into the buffer.
    void rebuildImage();
    const EncoderParams& params() const { return m_params; }
    const QString& section() const { return m_serials.section(); }
    /// The serial of the part written last (or being written).
    const QString& partSerial() const { return m_partSerial; }

private:
    bool partStarting(QString* reason);
    void partWritten();

    OperationEngine& m_engine;
    DataBuffer& m_buffer;
    QString m_chipName;
    EncoderParams m_params;
    EncoderSerials m_serials;
    KeyGenerator m_keys;
    QString m_partSerial;
};

} // namespace kq
