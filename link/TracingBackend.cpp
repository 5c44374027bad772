/*
 * Wraps another USB backend and writes one text line per call, after that call has returned, with
 * its result and the bytes moved, in hex. Output goes either to a device the caller owns or to a
 * file this object opens and owns. When the file cannot be opened, m_out stays null: every call is
 * still forwarded, but nothing is logged. One mutex covers setClock and writeLine, so lines from
 * several threads stay whole and the clock's start stays consistent with its time stamps.
 */
#include "link/TracingBackend.h"

#include "link/Clock.h"

#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QMutexLocker>

namespace kq {
namespace {

// Keeps only the low byte, padded to two digits: 2 gives "0x02", 0x81 gives "0x81".
QByteArray hex2(int v)
{
    return "0x" + QByteArray::number(v & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// Keeps only the low 16 bits, padded to four digits: 0x314 gives "0x0314".
QByteArray hex4(int v)
{
    return "0x" + QByteArray::number(v & 0xFFFF, 16).rightJustified(4, '0').toUpper();
}

} // namespace

TracingBackend::TracingBackend(UsbBackend& inner, QIODevice* out) : m_inner(inner), m_out(out) {}

TracingBackend::TracingBackend(UsbBackend& inner, const QString& path) : m_inner(inner)
{
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        // m_out points at the QFile, which m_ownedOut keeps alive for as long as this object
        // lives.
        m_out = file.get();
        m_ownedOut = std::move(file);
    } else {
        // Kept for errorString(); isTracing() is false from now on.
        m_error = file->errorString();
    }
}

TracingBackend::~TracingBackend() = default;

bool TracingBackend::isTracing() const
{
    return m_out != nullptr;
}

QByteArray TracingBackend::hexBytes(const std::uint8_t* data, int count)
{
    // A failed transfer (negative rc) or an empty buffer logs "data=" with nothing after it.
    if (!data || count <= 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(data), count).toHex(' ').toUpper();
}

void TracingBackend::setClock(const Clock* clock)
{
    QMutexLocker lock(&m_mutex);
    m_clock = clock;
    // The start is taken when the clock is set, so time stamps count from this call; a null clock
    // resets the start to 0.
    m_startMs = clock ? clock->nowMs() : 0;
}

void TracingBackend::writeLine(const QByteArray& line)
{
    QMutexLocker lock(&m_mutex);
    if (!m_out)
        return;
    if (m_clock)
        m_out->write("+" + QByteArray::number(qulonglong(m_clock->nowMs() - m_startMs)) + " ");
    m_out->write(line);
    m_out->write("\n");
    // Only file devices are flushed at each line, so a file trace is complete up to the last call.
    if (auto* file = qobject_cast<QFileDevice*>(m_out))
        file->flush();
}

void TracingBackend::init()
{
    m_inner.init();
    writeLine("init");
}

int TracingBackend::findBusses()
{
    const int rc = m_inner.findBusses();
    writeLine("find-busses rc=" + QByteArray::number(rc));
    return rc;
}

int TracingBackend::findDevices()
{
    const int rc = m_inner.findDevices();
    writeLine("find-devices rc=" + QByteArray::number(rc));
    return rc;
}

std::vector<UsbDeviceInfo> TracingBackend::devices()
{
    std::vector<UsbDeviceInfo> list = m_inner.devices();
    writeLine("devices n=" + QByteArray::number(qulonglong(list.size())));
    return list;
}

UsbHandle TracingBackend::open(const UsbDeviceInfo& device)
{
    const UsbHandle handle = m_inner.open(device);
    // The handle's value means nothing in a trace, so only success (1) or failure (0) is written.
    writeLine("open rc=" + QByteArray(handle != kNoUsbHandle ? "1" : "0") +
              " bus=" + QByteArray::number(device.bus) + " dev=" + QByteArray::number(device.address) +
              " vid=" + hex4(device.vendorId) + " pid=" + hex4(device.productId));
    return handle;
}

int TracingBackend::close(UsbHandle handle)
{
    const int rc = m_inner.close(handle);
    writeLine("close");
    return rc;
}

int TracingBackend::claimInterface(UsbHandle handle, int interface)
{
    const int rc = m_inner.claimInterface(handle, interface);
    writeLine("claim if=" + QByteArray::number(interface) + " rc=" + QByteArray::number(rc));
    return rc;
}

int TracingBackend::releaseInterface(UsbHandle handle, int interface)
{
    const int rc = m_inner.releaseInterface(handle, interface);
    writeLine("release if=" + QByteArray::number(interface) + " rc=" + QByteArray::number(rc));
    return rc;
}

int TracingBackend::bulkWrite(UsbHandle handle, int endpoint, const std::uint8_t* data, int size,
                              int timeoutMs)
{
    const int rc = m_inner.bulkWrite(handle, endpoint, data, size, timeoutMs);
    // Everything handed over is logged, also what a short write left behind: that is the
    // interesting part when the firmware stops taking bytes.
    writeLine("bulk-out ep=" + hex2(endpoint) + " len=" + QByteArray::number(size) +
              " rc=" + QByteArray::number(rc) + " data=" + hexBytes(data, size));
    return rc;
}

int TracingBackend::bulkRead(UsbHandle handle, int endpoint, std::uint8_t* data, int size, int timeoutMs)
{
    const int rc = m_inner.bulkRead(handle, endpoint, data, size, timeoutMs);
    // Only the bytes actually received are dumped: size 64 with rc 9 shows 9 bytes, and an error
    // shows none.
    writeLine("bulk-in ep=" + hex2(endpoint) + " len=" + QByteArray::number(size) +
              " rc=" + QByteArray::number(rc) + " data=" + hexBytes(data, qMin(rc, size)));
    return rc;
}

int TracingBackend::controlMsg(UsbHandle handle, int requestType, int request, int value, int index,
                               std::uint8_t* data, int size, int timeoutMs)
{
    const int rc = m_inner.controlMsg(handle, requestType, request, value, index, data, size, timeoutMs);
    // The buffer is dumped after the call, so for a device-to-host request (type 0xC0) it shows
    // the answer, cut to rc bytes.
    writeLine("control type=" + hex2(requestType) + " req=" + hex2(request) + " value=" + hex4(value) +
              " index=" + hex4(index) + " len=" + QByteArray::number(size) + " rc=" + QByteArray::number(rc) +
              " data=" + hexBytes(data, qMin(rc, size)));
    return rc;
}

} // namespace kq
