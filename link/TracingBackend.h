#pragma once

#include "link/UsbBackend.h"

#include <QMutex>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

namespace kq {

class Clock;

/// A UsbBackend that forwards every call to another one and writes one line per call, the same for
/// real and simulated programmers, every transferred byte in hex:
///   open rc=1 bus=1 dev=2 vid=0x0314 pid=0x1011
///   bulk-out ep=0x02 len=64 rc=64 data=03 24 08 00 ...
///   control req=0x54 value=0x0000 rc=9 data=4B 51 ...
/// Each line is flushed when written, so a trace survives a crash.
class TracingBackend final : public UsbBackend
{
public:
    /// Traces to out, which must be open for writing and outlive this object.
    TracingBackend(UsbBackend& inner, QIODevice* out);
    /// Traces to a file, created or emptied; isTracing() tells whether it could be opened.
    TracingBackend(UsbBackend& inner, const QString& path);
    ~TracingBackend() override;

    /// From now on every line starts with the milliseconds since this call on clock ("+1234 "),
    /// so that time-outs and erase budgets can be read from the trace. null: no time stamps.
    void setClock(const Clock* clock);

    bool isTracing() const;
    QString errorString() const { return m_error; }

    void init() override;
    int findBusses() override;
    int findDevices() override;
    std::vector<UsbDeviceInfo> devices() override;
    UsbHandle open(const UsbDeviceInfo& device) override;
    int close(UsbHandle handle) override;
    int claimInterface(UsbHandle handle, int interface) override;
    int releaseInterface(UsbHandle handle, int interface) override;
    int bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size, int timeoutMs) override;
    int bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs) override;
    int controlMsg(UsbHandle handle, int requestType, int request, int value, int index, std::uint8_t* data,
                   int size, int timeoutMs) override;

    /// Bytes as upper-case hex pairs separated by single spaces.
    static QByteArray hexBytes(const std::uint8_t* data, int count);

private:
    void writeLine(const QByteArray& line);

    UsbBackend& m_inner;
    std::unique_ptr<QIODevice> m_ownedOut;
    QIODevice* m_out = nullptr;
    QString m_error;
    QMutex m_mutex;
    const Clock* m_clock = nullptr;
    std::uint64_t m_startMs = 0;
};

} // namespace kq
