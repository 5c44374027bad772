#pragma once

#include <QFrame>
#include <QImage>

namespace kq {

/// The manufacturer logo area (control 1004): an etched frame that draws its image scaled to fit,
/// keeping the aspect ratio, centred. Its background is left to the parent.
class ManufacturerLogoView : public QFrame
{
    Q_OBJECT

public:
    explicit ManufacturerLogoView(QWidget* parent = nullptr);

    /// Loads the first readable file of candidates; none readable: no logo. Never reports.
    void loadLogo(const QStringList& candidates);
    void clearLogo();

    const QImage& logo() const { return m_logo; }
    /// The file the logo came from; empty without a logo.
    const QString& logoFile() const { return m_file; }

    /// A bitmap's key colour RGB(0, 128, 128) made transparent.
    static QImage keyOutBackground(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_logo;
    QString m_file;
};

} // namespace kq
