#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kq {

class CMultiLanguage;

/// The "Production" options page: the production store's URI and this station's name
/// (Setting.ini [PRODUCTION] STORE and STATION). Apply stores both; a URI the settings refuse (one
/// holding a password among them) is not stored, and the page says why.
class ProductionOptionPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDialogNumber = 173;
    enum Id
    {
        IdStore = 1761,
        IdStation = 1762,
        IdApply = 1763,
        IdDefaults = 1764,
        IdResult = 1765,
        IdNow = 1766,
    };

    explicit ProductionOptionPage(const CMultiLanguage& texts, QWidget* parent = nullptr);

    /// Stores the fields; false (and the reason shown) when the settings refuse them.
    bool apply();
    QLineEdit* storeEdit() const { return m_store; }
    QLineEdit* stationEdit() const { return m_station; }
    QLabel* resultLabel() const { return m_result; }
    void applyLanguage();

signals:
    /// The store or the station was stored: operations are logged there from now on.
    void applied();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showCurrent();
    QString text(const char* key) const;

    const CMultiLanguage& m_texts;
    QLabel* m_storeLabel;
    QLabel* m_stationLabel;
    QLineEdit* m_store;
    QLineEdit* m_station;
    QPushButton* m_apply;
    QPushButton* m_defaults;
    QLabel* m_result;
    QLabel* m_now;
};

} // namespace kq
